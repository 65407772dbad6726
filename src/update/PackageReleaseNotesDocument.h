#pragma once

#include <QTextDocument>
#include <QTextObjectInterface>

// The document of the release notes. The notes come from the update server, so it loads no
// resource at all: no image, style sheet or other file they name (local files, devices, pipes,
// "file:", "qrc:" or "data:" addresses), whatever the address. It answers every resource request
// with nothing and draws images itself, as nothing, in place of Qt's image handler (which would
// read a named file directly). Text and its formatting show.
class PackageReleaseNotesDocument : public QTextDocument, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit PackageReleaseNotesDocument(QObject* parent);

    QSizeF intrinsicSize(QTextDocument* document, int positionInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int positionInDocument,
                    const QTextFormat& format) override;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};
