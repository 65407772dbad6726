#include "update/PackageReleaseNotesDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QVariant>

PackageReleaseNotesDocument::PackageReleaseNotesDocument(QObject* parent) : QTextDocument(parent)
{
    documentLayout()->registerHandler(QTextFormat::ImageObject, this);
}

QSizeF PackageReleaseNotesDocument::intrinsicSize(QTextDocument*, int, const QTextFormat&)
{
    return QSizeF(0, 0);
}

void PackageReleaseNotesDocument::drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) {}

QVariant PackageReleaseNotesDocument::loadResource(int type, const QUrl& name)
{
    // Neither the base class (which reads local files) nor the viewer is asked.
    Q_UNUSED(type);
    Q_UNUSED(name);
    return QVariant();
}
