#pragma once

#include <QString>
#include <QVector>

// The markup of release notes, read once from start to end into a short list of blocks of text
// with a few formats, in time and memory linear in its length whatever it holds. Only a small
// allow-list has meaning: paragraphs, line breaks, bold, italic, underline, headings, lists and
// their items, and preformatted text (which ends at the next block: an unclosed <pre> reaches
// no further). Links show as their text; table rows and cells become lines of their own; the
// contents of style sheets, scripts and titles are left out; every other element, every
// attribute, comments and declarations are dropped and their text kept. Elements
// nested deeper than MaxDepth count as plain text, and a block changes its format at most
// MaxSpans times (Qt lays out a block in time growing with the square of its formats): the
// text after that keeps the last. The items of a numbered list past its MaxNumbered-th carry
// their number as text (a list costs Qt the square of its items to build). Entities are
// replaced by their characters. Long stretches of text without a space get invisible places to
// break a line (PackageReleaseNotesLineBreaks).
//
// Nothing of the markup reaches Qt's rich-text reader (whose costs for tables, style sheets and
// deep nesting grow far faster than the markup): the blocks are built into a document by hand.
//
// Only Qt Core.
class PackageReleaseNotesMarkup
{
public:
    static const int MaxDepth = 8;
    static const int MaxSpans = 256;
    static const int MaxNumbered = 256;

    enum Format { Bold = 1, Italic = 2, Underline = 4 };

    enum Kind {
        Plain,        // text outside any paragraph
        Paragraph,    // <p> and the other blocks: tables' cells, <div>, ...
        Heading,      // <h1> to <h6>
        Preformatted, // <pre>: spaces and line ends kept
    };

    // A stretch of a block's text in one format.
    struct Span
    {
        int length;
        int format; // Format flags
    };

    struct Block
    {
        Kind kind = Plain;
        int heading = 0; // 1 to 6
        int list = -1;   // the list it lies in, an index into lists, or -1
        int level = 0;   // how many lists it lies in
        bool item = false; // the first block of a list item: shows the item's bullet or number
        QString text;    // line breaks as QChar::LineSeparator
        QVector<Span> spans;
    };

    struct List
    {
        bool numbered;
        int level; // 1 for a list in no other
        int items; // blocks that start an item of it
    };

    QVector<Block> blocks;
    QVector<List> lists;
    bool cut = false; // the markup or its text was longer than asked for: the rest is left out

    // Reads what of markup begins in its first maxSource characters (a tag begun there is read
    // to its end), keeping at most maxText characters of text, the places to break a line
    // among them and a character counted for every block after the first.
    static PackageReleaseNotesMarkup read(const QString& markup, int maxSource, int maxText);
};
