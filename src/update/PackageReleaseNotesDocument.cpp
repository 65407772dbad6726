#include "update/PackageReleaseNotesDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QTextFrame>
#include <QTextTable>
#include <QVariant>

const int PackageReleaseNotesDocument::MaxRichText;
const int PackageReleaseNotesDocument::MaxShown;
const int PackageReleaseNotesDocument::MaxTableNesting;

namespace {

// Whether tables nest deeper than limit below frame.
bool tablesNestDeeper(const QTextFrame* frame, int limit)
{
    for (const QTextFrame* child : frame->childFrames()) {
        const int below = qobject_cast<const QTextTable*>(child) ? limit - 1 : limit;
        if (below < 0 || tablesNestDeeper(child, below))
            return true;
    }
    return false;
}

} // namespace

PackageReleaseNotesDocument::PackageReleaseNotesDocument(QObject* parent) : QTextDocument(parent)
{
    documentLayout()->registerHandler(QTextFormat::ImageObject, this);
}

PackageReleaseNotesDocument::PackageReleaseNotesDocument(ParseOnly) : QTextDocument(nullptr) {}

QString PackageReleaseNotesDocument::shownNotes(const QString& notes, bool* rich)
{
    *rich = false;
    if (notes.size() > MaxShown) {
        const int shown = notes.at(MaxShown - 1).isHighSurrogate() ? MaxShown - 1 : MaxShown;
        return notes.left(shown)
               + QStringLiteral("\n\n[The release notes are longer: the remaining %1 characters are left out.]")
                     .arg(notes.size() - shown);
    }
    if (notes.size() > MaxRichText || !Qt::mightBeRichText(notes))
        return notes;
    // Parsed by a document without a layout, which would lay the tables out at once; it loads
    // nothing the notes name either.
    PackageReleaseNotesDocument parsed{ParseOnly()};
    parsed.setHtml(notes);
    if (tablesNestDeeper(parsed.rootFrame(), MaxTableNesting))
        return parsed.toPlainText();
    *rich = true;
    return notes;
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
