#include "update/PackageReleaseNotesDocument.h"

#include "update/PackageReleaseNotesMarkup.h"

#include <QAbstractTextDocumentLayout>
#include <QTextFrame>
#include <QTextTable>
#include <QVariant>

const int PackageReleaseNotesDocument::MaxRichText;
const int PackageReleaseNotesDocument::MaxShown;
const int PackageReleaseNotesDocument::MaxRichSource;
const int PackageReleaseNotesDocument::MaxTableNesting;
const int PackageReleaseNotesDocument::MaxTablePlaces;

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

// At most the first MaxShown characters of text, never half a surrogate pair.
QString firstPart(const QString& text)
{
    const int max = PackageReleaseNotesDocument::MaxShown;
    if (text.size() <= max)
        return text;
    return text.left(text.at(max - 1).isHighSurrogate() ? max - 1 : max);
}

} // namespace

PackageReleaseNotesDocument::PackageReleaseNotesDocument(QObject* parent) : QTextDocument(parent)
{
    documentLayout()->registerHandler(QTextFormat::ImageObject, this);
}

PackageReleaseNotesDocument::PackageReleaseNotesDocument(ParseOnly) : QTextDocument(nullptr) {}

QString PackageReleaseNotesDocument::plainText(const QString& markup)
{
    // Parsed by a document without a layout; tables that would cost too much are left out, their
    // cells' text kept line by line.
    qint64 places = 0;
    QString rewritten = PackageReleaseNotesMarkup::rewrite(markup, PackageReleaseNotesMarkup::KeepTables, &places);
    if (places > MaxTablePlaces)
        rewritten = PackageReleaseNotesMarkup::rewrite(markup, PackageReleaseNotesMarkup::TablesAsLines, &places);
    PackageReleaseNotesDocument parsed{ParseOnly()};
    parsed.setHtml(rewritten);
    return parsed.toPlainText();
}

QString PackageReleaseNotesDocument::shownNotes(const QString& notes, bool* rich)
{
    *rich = false;
    const bool richText = Qt::mightBeRichText(notes);
    if (richText && notes.size() > MaxRichText) {
        // Long rich notes show their text without the markup, so that no tags show; only the
        // first part of the markup is parsed, which keeps this quick whatever its length.
        const QString text = plainText(notes.left(MaxRichSource));
        if (notes.size() <= MaxRichSource && text.size() <= MaxShown)
            return text;
        return firstPart(text) + QStringLiteral("\n\n[The release notes are longer: the rest is left out.]");
    }
    if (notes.size() > MaxShown) {
        const QString shown = firstPart(notes);
        return shown
               + QStringLiteral("\n\n[The release notes are longer: the remaining %1 characters are left out.]")
                     .arg(notes.size() - shown.size());
    }
    if (!richText)
        return notes;
    // Shown as rewritten, so that the tables the viewer builds are the ones counted.
    qint64 places = 0;
    const QString markup = PackageReleaseNotesMarkup::rewrite(notes, PackageReleaseNotesMarkup::KeepTables, &places);
    if (places > MaxTablePlaces)
        return plainText(notes);
    // Parsed by a document without a layout, which would lay the tables out at once; it loads
    // nothing the notes name either.
    PackageReleaseNotesDocument parsed{ParseOnly()};
    parsed.setHtml(markup);
    if (tablesNestDeeper(parsed.rootFrame(), MaxTableNesting))
        return parsed.toPlainText();
    *rich = true;
    return markup;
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
