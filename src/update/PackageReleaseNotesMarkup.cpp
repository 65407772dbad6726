#include "update/PackageReleaseNotesMarkup.h"

#include "update/PackageReleaseNotesLineBreaks.h"

#include <QHash>

#include <array>
#include <vector>

const int PackageReleaseNotesMarkup::MaxDepth;
const int PackageReleaseNotesMarkup::MaxSpans;
const int PackageReleaseNotesMarkup::MaxNumbered;

namespace {

using Markup = PackageReleaseNotesMarkup;

// What a tag means here. Every tag not named is dropped, its text kept.
enum class Tag {
    Other,
    Bold,
    Italic,
    Underline,
    BulletList,
    NumberedList,
    Item,
    Paragraph,  // a block with the spacing of a paragraph
    Line,       // a block of its own, unspaced: table rows and cells, <div>, ...
    Heading,
    Pre,
    Break,
    Skipped,    // left out with its contents: style sheets, scripts, the title
};

struct TagInfo
{
    Tag tag;
    int heading;
};

const QHash<QString, TagInfo>& tags()
{
    static const QHash<QString, TagInfo> known = [] {
        QHash<QString, TagInfo> t;
        for (const char* name : {"b", "strong"})
            t.insert(QLatin1String(name), {Tag::Bold, 0});
        for (const char* name : {"i", "em"})
            t.insert(QLatin1String(name), {Tag::Italic, 0});
        t.insert(QStringLiteral("u"), {Tag::Underline, 0});
        t.insert(QStringLiteral("ul"), {Tag::BulletList, 0});
        t.insert(QStringLiteral("ol"), {Tag::NumberedList, 0});
        t.insert(QStringLiteral("li"), {Tag::Item, 0});
        for (const char* name : {"p", "blockquote"})
            t.insert(QLatin1String(name), {Tag::Paragraph, 0});
        for (const char* name : {"table", "tr", "td", "th", "caption", "thead", "tbody", "tfoot", "div", "center",
                                 "dl", "dt", "dd", "hr", "address", "section", "article", "header", "footer", "nav",
                                 "aside", "main", "figure", "figcaption", "form", "fieldset", "legend", "details",
                                 "summary", "body"})
            t.insert(QLatin1String(name), {Tag::Line, 0});
        for (int level = 1; level <= 6; ++level)
            t.insert(QStringLiteral("h%1").arg(level), {Tag::Heading, level});
        t.insert(QStringLiteral("pre"), {Tag::Pre, 0});
        t.insert(QStringLiteral("br"), {Tag::Break, 0});
        for (const char* name : {"style", "script", "title"})
            t.insert(QLatin1String(name), {Tag::Skipped, 0});
        return t;
    }();
    return known;
}

// The entities of HTML 4, which Qt's reader knows too.
const QHash<QString, char32_t>& entities()
{
    static const QHash<QString, char32_t> known = [] {
        QHash<QString, char32_t> e;
        // U+00A0 to U+00FF, in order.
        const char* latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        static_assert(sizeof(latin1) / sizeof(latin1[0]) == 96, "U+00A0 to U+00FF");
        for (char32_t i = 0; i < 96; ++i)
            e.insert(QLatin1String(latin1[i]), 0xA0 + i);
        // The Greek letters, U+0391 to U+03A9 (without U+03A2) and U+03B1 to U+03C9.
        const char* greek[] = {"alpha", "beta",  "gamma",   "delta", "epsilon", "zeta", "eta",   "theta",
                               "iota",  "kappa", "lambda",  "mu",    "nu",      "xi",   "omicron", "pi",
                               "rho",   "sigmaf", "sigma",  "tau",   "upsilon", "phi",  "chi",   "psi", "omega"};
        for (char32_t i = 0; i < 25; ++i) {
            QString name = QLatin1String(greek[i]);
            e.insert(name, 0x3B1 + i);
            if (i != 17) { // no capital final sigma
                name[0] = name.at(0).toUpper();
                e.insert(name, 0x391 + i);
            }
        }
        const std::pair<const char*, char32_t> others[] = {
            {"quot", 34},      {"amp", 38},       {"apos", 39},      {"lt", 60},        {"gt", 62},
            {"OElig", 338},    {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},   {"Yuml", 376},
            {"fnof", 402},     {"circ", 710},     {"tilde", 732},    {"thetasym", 977}, {"upsih", 978},
            {"piv", 982},      {"ensp", 8194},    {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},
            {"zwj", 8205},     {"lrm", 8206},     {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},
            {"lsquo", 8216},   {"rsquo", 8217},   {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},
            {"bdquo", 8222},   {"dagger", 8224},  {"Dagger", 8225},  {"bull", 8226},    {"hellip", 8230},
            {"permil", 8240},  {"prime", 8242},   {"Prime", 8243},   {"lsaquo", 8249},  {"rsaquo", 8250},
            {"oline", 8254},   {"frasl", 8260},   {"euro", 8364},    {"image", 8465},   {"weierp", 8472},
            {"real", 8476},    {"trade", 8482},   {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},
            {"rarr", 8594},    {"darr", 8595},    {"harr", 8596},    {"crarr", 8629},   {"lArr", 8656},
            {"uArr", 8657},    {"rArr", 8658},    {"dArr", 8659},    {"hArr", 8660},    {"forall", 8704},
            {"part", 8706},    {"exist", 8707},   {"empty", 8709},   {"nabla", 8711},   {"isin", 8712},
            {"notin", 8713},   {"ni", 8715},      {"prod", 8719},    {"sum", 8721},     {"minus", 8722},
            {"lowast", 8727},  {"radic", 8730},   {"prop", 8733},    {"infin", 8734},   {"ang", 8736},
            {"and", 8743},     {"or", 8744},      {"cap", 8745},     {"cup", 8746},     {"int", 8747},
            {"there4", 8756},  {"sim", 8764},     {"cong", 8773},    {"asymp", 8776},   {"ne", 8800},
            {"equiv", 8801},   {"le", 8804},      {"ge", 8805},      {"sub", 8834},     {"sup", 8835},
            {"nsub", 8836},    {"sube", 8838},    {"supe", 8839},    {"oplus", 8853},   {"otimes", 8855},
            {"perp", 8869},    {"sdot", 8901},    {"lceil", 8968},   {"rceil", 8969},   {"lfloor", 8970},
            {"rfloor", 8971},  {"lang", 9001},    {"rang", 9002},    {"loz", 9674},     {"spades", 9824},
            {"clubs", 9827},   {"hearts", 9829},  {"diams", 9830}};
        for (const auto& other : others)
            e.insert(QLatin1String(other.first), other.second);
        return e;
    }();
    return known;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
           || c == QLatin1Char('\f');
}

// Reads the markup from start to end once. Every step moves on through the markup or pops an
// element it pushed before; no step looks back.
class Reader
{
public:
    Reader(const QString& in, int maxSource, int maxText)
        : m_in(in), m_len(in.size()), m_maxSource(qMin(maxSource, in.size())), m_maxText(maxText)
    {
    }

    Markup run()
    {
        while (m_pos < m_maxSource && !m_out.cut) {
            const int next = m_in.indexOf(QLatin1Char('<'), m_pos);
            const int end = next < 0 || next > m_maxSource ? m_maxSource : next;
            text(end);
            if (m_pos < m_maxSource && !m_out.cut)
                tag();
        }
        if (m_pos < m_len)
            m_out.cut = true;
        return std::move(m_out);
    }

private:
    // An element of the allow-list that is open. Only the first MaxDepth count.
    struct Open
    {
        Tag tag;
        int list;      // a counting list's index in m_out.lists, else -1
        int innerList; // the index in m_open of the innermost counting list at or below it, or -1
        int innerItem; // the same for list items
    };

    bool counts(int index) const { return index < Markup::MaxDepth; }

    int formatNow() const
    {
        return (m_counting[size_t(Tag::Bold)] > 0 ? Markup::Bold : 0)
               | (m_counting[size_t(Tag::Italic)] > 0 ? Markup::Italic : 0)
               | (m_counting[size_t(Tag::Underline)] > 0 ? Markup::Underline : 0);
    }

    void push(Tag tag)
    {
        const int index = int(m_open.size());
        Open open{tag, -1, -1, -1};
        if (!m_open.empty()) {
            open.innerList = m_open.back().innerList;
            open.innerItem = m_open.back().innerItem;
        }
        if (counts(index)) {
            ++m_counting[size_t(tag)];
            if (tag == Tag::BulletList || tag == Tag::NumberedList) {
                const int outer = open.innerList < 0 ? 0 : m_out.lists.at(m_open[size_t(open.innerList)].list).level;
                m_out.lists.append(Markup::List{tag == Tag::NumberedList, outer + 1, 0});
                open.list = m_out.lists.size() - 1;
                open.innerList = index;
            } else if (tag == Tag::Item) {
                open.innerItem = index;
            }
        }
        ++m_opened[size_t(tag)];
        m_open.push_back(open);
    }

    void pop()
    {
        const Tag tag = m_open.back().tag;
        if (counts(int(m_open.size()) - 1))
            --m_counting[size_t(tag)];
        --m_opened[size_t(tag)];
        m_open.pop_back();
    }

    // Ends the innermost open element of the tag and those inside it.
    void popTo(Tag tag)
    {
        if (m_opened[size_t(tag)] == 0)
            return;
        while (m_open.back().tag != tag)
            pop();
        pop();
    }

    // What follows starts a block of the kind. Preformatted text ends at every block but its
    // own: only text-level elements belong in it, so an unclosed <pre> reaches to the next
    // paragraph, heading, list, table or the like, and no further.
    void boundary(Markup::Kind kind)
    {
        m_pre = false;
        m_inBlock = false;
        m_space = false;
        m_nextKind = kind;
    }

    Markup::Block& block()
    {
        if (!m_inBlock) {
            if (!m_out.blocks.isEmpty())
                ++m_text; // the line between blocks
            Markup::Block b;
            b.kind = m_heading > 0 ? Markup::Heading : m_pre ? Markup::Preformatted : m_nextKind;
            b.heading = m_heading;
            if (!m_open.empty()) {
                const Open& top = m_open.back();
                if (top.innerList >= 0) {
                    b.list = m_open[size_t(top.innerList)].list;
                    b.level = m_out.lists.at(b.list).level;
                    // The first block of an item in this list.
                    b.item = m_item && top.innerItem > top.innerList;
                    if (b.kind == Markup::Paragraph)
                        b.kind = Markup::Plain;
                }
            }
            m_item = false;
            m_breaks.restart();
            int number = 0;
            if (b.item) {
                Markup::List& list = m_out.lists[b.list];
                if (++list.items > Markup::MaxNumbered && list.numbered) {
                    b.item = false;
                    number = list.items;
                }
            }
            m_out.blocks.append(b);
            m_inBlock = true;
            if (number > 0)
                append(QStringLiteral("%1. ").arg(number));
        }
        return m_out.blocks.last();
    }

    // Adds characters to the current block in the format of now, with places to break long
    // stretches (PackageReleaseNotesLineBreaks), as far as the bound allows. A block begins
    // only where a character of it fits after the line before it.
    void append(const QString& chars)
    {
        if (chars.isEmpty() || m_out.cut)
            return;
        if (!m_inBlock && !m_out.blocks.isEmpty() && m_text + 1 >= m_maxText) {
            m_out.cut = true;
            return;
        }
        Markup::Block& b = block();
        QString add;
        if (m_breaks.append(chars, &add, m_maxText - m_text) < chars.size())
            m_out.cut = true;
        if (add.isEmpty())
            return;
        m_text += add.size();
        const int format = formatNow();
        // Past MaxSpans formats in a block, the text keeps the last.
        if (!b.spans.isEmpty() && (b.spans.last().format == format || b.spans.size() >= Markup::MaxSpans))
            b.spans.last().length += add.size();
        else
            b.spans.append(Markup::Span{add.size(), format});
        b.text += add;
    }

    // The text from here to end, entities replaced, white space as HTML has it.
    void text(int end)
    {
        QString chunk;
        while (m_pos < end) {
            QChar c = m_in.at(m_pos);
            QString decoded;
            if (c == QLatin1Char('&')) {
                decoded = entity(end);
                if (decoded.size() == 1)
                    c = decoded.at(0);
            } else {
                ++m_pos;
            }
            if (decoded.size() == 2) { // a character beyond U+FFFF: no white space
                chunk += decoded;
                m_startOfPre = false;
                continue;
            }
            if (m_pre) {
                if (c == QLatin1Char('\r'))
                    continue;
                if (c == QLatin1Char('\n')) {
                    if (!m_startOfPre)
                        chunk += QChar(QChar::LineSeparator);
                    m_startOfPre = false;
                    continue;
                }
                m_startOfPre = false;
                chunk += c;
            } else if (isHtmlSpace(c)) {
                if (!chunk.isEmpty()) {
                    append(chunk);
                    chunk.clear();
                }
                if (m_inBlock && !m_out.blocks.last().text.isEmpty()
                    && m_out.blocks.last().text.back() != QChar(QChar::LineSeparator)
                    && m_out.blocks.last().text.back() != QLatin1Char(' '))
                    m_space = true;
            } else {
                if (m_space) {
                    chunk += QLatin1Char(' ');
                    m_space = false;
                }
                chunk += c;
            }
        }
        append(chunk);
    }

    // At an "&": the character it stands for, moving past its name and ";", or "&" itself.
    QString entity(int end)
    {
        const int start = m_pos + 1;
        int semicolon = start;
        while (semicolon < end && semicolon - start < 10
               && (isAsciiAlnum(m_in.at(semicolon)) || m_in.at(semicolon) == QLatin1Char('#')))
            ++semicolon;
        ++m_pos;
        if (semicolon >= end || m_in.at(semicolon) != QLatin1Char(';') || semicolon == start)
            return QStringLiteral("&");
        const QStringRef name = m_in.midRef(start, semicolon - start);
        char32_t code = 0;
        if (name.at(0) == QLatin1Char('#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint number = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            if (ok && number > 0 && number <= 0x10FFFF && (number < 0xD800 || number > 0xDFFF))
                code = number;
        } else {
            code = entities().value(name.toString(), 0);
        }
        if (code == 0)
            return QStringLiteral("&");
        m_pos = semicolon + 1;
        return QString::fromUcs4(&code, 1);
    }

    // At a "<".
    void tag()
    {
        const int start = m_pos + 1;
        if (start < m_len && (m_in.at(start) == QLatin1Char('!') || m_in.at(start) == QLatin1Char('?'))) {
            // A comment, to its "-->" (or the end); a declaration or an instruction, to its ">".
            if (m_in.midRef(start, 3) == QLatin1String("!--")) {
                const int end = m_in.indexOf(QLatin1String("-->"), start + 3);
                m_pos = end < 0 ? m_len : end + 3;
            } else {
                const int end = m_in.indexOf(QLatin1Char('>'), start);
                m_pos = end < 0 ? m_len : end + 1;
            }
            return;
        }
        const bool endTag = start < m_len && m_in.at(start) == QLatin1Char('/');
        int name = endTag ? start + 1 : start;
        if (name >= m_len || !isAsciiLetter(m_in.at(name))) {
            // No tag: the "<" is text.
            ++m_pos;
            keepSpace();
            append(QStringLiteral("<"));
            return;
        }
        int nameEnd = name;
        while (nameEnd < m_len && (isAsciiAlnum(m_in.at(nameEnd)) || m_in.at(nameEnd) == QLatin1Char('-')
                                   || m_in.at(nameEnd) == QLatin1Char(':') || m_in.at(nameEnd) == QLatin1Char('_')))
            ++nameEnd;
        // Past the attributes, whatever they hold, to the ">".
        int at = nameEnd;
        bool selfClosing = false;
        while (at < m_len && m_in.at(at) != QLatin1Char('>')) {
            const QChar c = m_in.at(at);
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const int close = m_in.indexOf(c, at + 1);
                at = close < 0 ? m_len : close + 1;
                selfClosing = false;
                continue;
            }
            selfClosing = c == QLatin1Char('/');
            ++at;
        }
        m_pos = at < m_len ? at + 1 : m_len;
        const QString lower = m_in.mid(name, nameEnd - name).toLower();
        const TagInfo info = tags().value(lower, TagInfo{Tag::Other, 0});
        if (info.tag == Tag::Bold || info.tag == Tag::Italic || info.tag == Tag::Underline)
            keepSpace();
        if (endTag)
            endElement(info);
        else
            startElement(info, selfClosing, lower);
    }

    // A space before a change of format belongs to the text before it.
    void keepSpace()
    {
        if (m_space) {
            m_space = false;
            append(QStringLiteral(" "));
        }
    }

    void startElement(const TagInfo& info, bool selfClosing, const QString& name)
    {
        switch (info.tag) {
        case Tag::Other:
            return;
        case Tag::Bold:
        case Tag::Italic:
        case Tag::Underline:
            if (!selfClosing)
                push(info.tag);
            return;
        case Tag::BulletList:
        case Tag::NumberedList:
            boundary(Markup::Plain);
            if (!selfClosing)
                push(info.tag);
            return;
        case Tag::Item:
            // An item ends the item open in the same list.
            if (!m_open.empty() && m_open.back().innerItem > m_open.back().innerList) {
                while (int(m_open.size()) - 1 > m_open.back().innerItem)
                    pop();
                pop();
            }
            boundary(Markup::Plain);
            if (!selfClosing) {
                m_item = counts(int(m_open.size()));
                push(info.tag);
            }
            return;
        case Tag::Paragraph:
        case Tag::Line:
            m_heading = 0;
            boundary(info.tag == Tag::Paragraph ? Markup::Paragraph : Markup::Plain);
            return;
        case Tag::Heading:
            boundary(Markup::Plain);
            m_heading = selfClosing ? 0 : info.heading;
            return;
        case Tag::Pre:
            m_heading = 0;
            boundary(Markup::Plain);
            m_pre = !selfClosing;
            m_startOfPre = m_pre;
            return;
        case Tag::Break:
            append(QString(QChar(QChar::LineSeparator)));
            m_space = false;
            return;
        case Tag::Skipped:
            if (!selfClosing)
                skipContents(name);
            return;
        }
    }

    void endElement(const TagInfo& info)
    {
        switch (info.tag) {
        case Tag::Other:
        case Tag::Break:
        case Tag::Skipped:
            return;
        case Tag::Bold:
        case Tag::Italic:
        case Tag::Underline:
            popTo(info.tag);
            return;
        case Tag::BulletList:
        case Tag::NumberedList:
        case Tag::Item:
            popTo(info.tag);
            boundary(Markup::Plain);
            return;
        case Tag::Paragraph:
        case Tag::Line:
            boundary(Markup::Plain);
            return;
        case Tag::Heading:
            m_heading = 0;
            boundary(Markup::Plain);
            return;
        case Tag::Pre:
            boundary(Markup::Plain);
            return;
        }
    }

    // After the start tag of a style sheet, a script or a title: past its end tag, when there is
    // one. Where each end tag was found last is kept, so that no stretch is searched twice.
    void skipContents(const QString& name)
    {
        const QString endTag = QLatin1String("</") + name;
        Found& found = m_found[endTag];
        if (found.from < 0 || found.from > m_pos || (found.at >= 0 && found.at < m_pos)) {
            found.at = m_in.indexOf(endTag, m_pos, Qt::CaseInsensitive);
            found.from = m_pos;
        }
        if (found.at < 0)
            return; // no end: the rest is read as it comes
        const int close = m_in.indexOf(QLatin1Char('>'), found.at);
        m_pos = close < 0 ? m_len : close + 1;
    }

    struct Found
    {
        int from = -1; // where the search started
        int at = -1;   // where the end tag is, or -1: none after from
    };

    const QString& m_in;
    const int m_len;
    const int m_maxSource;
    const int m_maxText;
    int m_pos = 0;
    int m_text = 0;
    Markup m_out;
    std::vector<Open> m_open;
    std::array<int, 13> m_opened{};   // open elements by tag
    std::array<int, 13> m_counting{}; // the same among those that count
    QHash<QString, Found> m_found;
    PackageReleaseNotesLineBreaks m_breaks;
    bool m_inBlock = false;
    bool m_space = false;
    bool m_item = false;
    bool m_pre = false;
    bool m_startOfPre = false;
    int m_heading = 0;
    Markup::Kind m_nextKind = Markup::Plain;
};

} // namespace

PackageReleaseNotesMarkup PackageReleaseNotesMarkup::read(const QString& markup, int maxSource, int maxText)
{
    return Reader(markup, maxSource, maxText).run();
}
