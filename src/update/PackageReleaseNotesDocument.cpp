#include "update/PackageReleaseNotesDocument.h"

#include "update/PackageReleaseNotesLineBreaks.h"
#include "update/PackageReleaseNotesMarkup.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QVariant>

#include <algorithm>
#include <vector>

const int PackageReleaseNotesDocument::MaxShown;
const int PackageReleaseNotesDocument::MaxRichSource;

namespace {

// Qt marks every item of a list for layout again whenever an item joins it, so that a list
// costs the square of its items: long lists show as several, one after the other, alike (a
// numbered list has no more items: PackageReleaseNotesMarkup numbers the rest as text).
const int MaxListItems = PackageReleaseNotesMarkup::MaxNumbered;

const QString LongerRich = QStringLiteral("[The release notes are longer: the rest is left out.]");

// The spacing and size Qt gives these blocks in HTML; fixed is the family of the fixed-pitch
// font.
void shape(const PackageReleaseNotesMarkup::Block& block, QTextBlockFormat* format, QTextCharFormat* text,
           const QString& fixed)
{
    using Markup = PackageReleaseNotesMarkup;
    switch (block.kind) {
    case Markup::Plain:
        break;
    case Markup::Paragraph:
        format->setTopMargin(12);
        format->setBottomMargin(12);
        break;
    case Markup::Heading: {
        static const int top[] = {18, 16, 14, 12, 12, 12};
        static const int bottom[] = {12, 12, 12, 12, 4, 4};
        format->setHeadingLevel(block.heading);
        format->setTopMargin(top[block.heading - 1]);
        format->setBottomMargin(bottom[block.heading - 1]);
        text->setFontWeight(QFont::Bold);
        text->setProperty(QTextFormat::FontSizeAdjustment, 4 - block.heading);
        break;
    }
    case Markup::Preformatted:
        format->setTopMargin(12);
        format->setBottomMargin(12);
        format->setNonBreakableLines(true);
        text->setFontFamily(fixed);
        text->setFontFixedPitch(true);
        break;
    }
    if (block.level > 0 && !block.item)
        format->setIndent(block.level);
}

} // namespace

PackageReleaseNotesDocument::PackageReleaseNotesDocument(QObject* parent) : QTextDocument(parent) {}

void PackageReleaseNotesDocument::setNotes(const QString& notes)
{
    if (Qt::mightBeRichText(notes)) {
        setRichNotes(notes);
        return;
    }
    PackageReleaseNotesLineBreaks breaks;
    QString shown;
    const int taken = breaks.append(notes, &shown, MaxShown);
    if (taken == notes.size()) {
        setPlainText(shown);
        return;
    }
    setPlainText(shown
                 + QStringLiteral("\n\n[The release notes are longer: the remaining %1 characters are left out.]")
                       .arg(notes.size() - taken));
}

void PackageReleaseNotesDocument::setRichNotes(const QString& markup)
{
    using Markup = PackageReleaseNotesMarkup;
    const Markup read = Markup::read(markup, MaxRichSource, MaxShown);
    clear();
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    std::vector<QTextList*> lists(size_t(read.lists.size()), nullptr);
    bool first = true;
    // The font database takes its time to answer: it is asked once, and only for notes with
    // preformatted text.
    const bool preformatted = std::any_of(read.blocks.begin(), read.blocks.end(), [](const Markup::Block& block) {
        return block.kind == Markup::Preformatted;
    });
    const QString fixed = preformatted ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : QString();
    for (int i = 0; i < read.blocks.size(); ++i) {
        const Markup::Block& block = read.blocks.at(i);
        QTextBlockFormat format;
        QTextCharFormat text;
        shape(block, &format, &text, fixed);
        // Lists are spaced from what is around them as paragraphs are.
        const Markup::Block* before = i > 0 ? &read.blocks.at(i - 1) : nullptr;
        if (block.level > 0
            && (!before || before->level == 0 || (block.level == 1 && before->level == 1 && before->list != block.list)))
            format.setTopMargin(qMax(format.topMargin(), qreal(12)));
        if (block.level > 0 && (i + 1 == read.blocks.size() || read.blocks.at(i + 1).level == 0))
            format.setBottomMargin(qMax(format.bottomMargin(), qreal(12)));
        if (first) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(text);
        } else {
            cursor.insertBlock(format, text);
        }
        first = false;
        if (block.item) {
            const Markup::List& of = read.lists.at(block.list);
            QTextList*& list = lists[size_t(block.list)];
            if (list && list->count() < MaxListItems) {
                list->add(cursor.block());
            } else {
                QTextListFormat listFormat;
                listFormat.setStyle(of.numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
                listFormat.setIndent(of.level);
                list = cursor.createList(listFormat);
            }
        }
        int at = 0;
        for (const Markup::Span& span : block.spans) {
            QTextCharFormat spanFormat = text;
            if (span.format & Markup::Bold)
                spanFormat.setFontWeight(QFont::Bold);
            if (span.format & Markup::Italic)
                spanFormat.setFontItalic(true);
            if (span.format & Markup::Underline)
                spanFormat.setFontUnderline(true);
            cursor.insertText(block.text.mid(at, span.length), spanFormat);
            at += span.length;
        }
    }
    if (read.cut) {
        QTextBlockFormat format;
        format.setTopMargin(12);
        if (!first)
            cursor.insertBlock(format, QTextCharFormat());
        cursor.insertText(LongerRich, QTextCharFormat());
    }
    cursor.endEditBlock();
}

QVariant PackageReleaseNotesDocument::loadResource(int type, const QUrl& name)
{
    // Neither the base class (which reads local files) nor the viewer is asked.
    Q_UNUSED(type);
    Q_UNUSED(name);
    return QVariant();
}
