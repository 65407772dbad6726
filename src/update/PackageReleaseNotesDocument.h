#pragma once

#include <QTextDocument>
#include <QTextObjectInterface>

// The document of the release notes. The notes come from the update server, so it loads no
// resource at all: no image, style sheet or other file they name (local files, devices, pipes,
// "file:", "qrc:" or "data:" addresses), whatever the address. It answers every resource request
// with nothing and draws images itself, as nothing, in place of Qt's image handler (which would
// read a named file directly). Text and its formatting show.
//
// It also decides how notes are shown, so that any notes show at once: notes of up to
// MaxRichText characters as they are (rich text when they look like it, unless tables nest in
// them more than MaxTableNesting deep, since the layout of nested tables takes twice as long for
// every level, or their tables hold more than MaxTablePlaces places, rows times columns, since
// Qt builds and lays out every place); longer notes as plain text (the text of rich notes, of
// their first MaxRichSource characters), only their first MaxShown characters and a line saying
// that the rest was left out. Rich notes are read as PackageReleaseNotesMarkup rewrites them, so
// that the places counted are the places built, and the text of tables too large to build is
// read without them.
class PackageReleaseNotesDocument : public QTextDocument, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static const int MaxRichText = 16 * 1024;
    static const int MaxShown = 32 * 1024;
    static const int MaxRichSource = 64 * 1024;
    static const int MaxTableNesting = 4;
    static const int MaxTablePlaces = 65536;

    explicit PackageReleaseNotesDocument(QObject* parent);

    // The text to show for notes; rich tells whether it is rich text.
    static QString shownNotes(const QString& notes, bool* rich);

    QSizeF intrinsicSize(QTextDocument* document, int positionInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int positionInDocument,
                    const QTextFormat& format) override;

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    // The text of rich notes, without their markup.
    static QString plainText(const QString& markup);

    // A document that only parses notes: it has no layout, so nothing is laid out.
    struct ParseOnly
    {
    };
    explicit PackageReleaseNotesDocument(ParseOnly);
};
