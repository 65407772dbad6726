#pragma once

#include <QTextDocument>

// The document of the release notes. The notes come from the update server over plain FTP, so
// anyone on the way can write them: they show at once whatever they hold, and nothing they name
// is loaded.
//
// Notes that do not look like rich text show as they are, at most their first MaxShown
// characters and a line saying how much was left out. Rich notes are never handed to Qt's
// rich-text reader: PackageReleaseNotesMarkup reads their first MaxRichSource characters into
// blocks of text with a few formats (paragraphs, line breaks, bold, italic, underline, headings,
// lists a few levels deep; table cells as lines; nothing else), and the document is built of
// those, at most MaxShown characters of text, with a line saying that the rest was left out. No
// table, style sheet, colour, picture or link reaches the document. In case anything asks, it
// loads no resource at all.
//
// Whatever the notes hold, Qt lays them out in time linear in their length: in both kinds, a
// long stretch without a space gets invisible places to break a line
// (PackageReleaseNotesLineBreaks), counted in MaxShown; preformatted text asks the font
// database for the fixed-pitch font once for the whole document.
class PackageReleaseNotesDocument : public QTextDocument
{
    Q_OBJECT

public:
    static const int MaxShown = 32 * 1024;
    static const int MaxRichSource = 64 * 1024;

    explicit PackageReleaseNotesDocument(QObject* parent);

    // Shows notes, in place of what the document held.
    void setNotes(const QString& notes);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void setRichNotes(const QString& markup);
};
