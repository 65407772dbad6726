#include "update/PackageReleaseNotesMarkup.h"

#include <QHash>

#include <map>
#include <vector>

namespace {

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

bool isCell(const QString& name)
{
    return isOneOf(name, {"td", "th"});
}

bool isTablePart(const QString& name)
{
    return isOneOf(name, {"table", "tr", "td", "th", "thead", "tbody", "tfoot", "caption"});
}

// Elements that hold nothing: what follows one belongs to its parent.
bool isEmptyElement(const QString& name)
{
    return isOneOf(name, {"br", "hr", "img", "meta"});
}

// Where Qt lets an element stand: the nearest enclosing element in which it may becomes its
// parent, and those in between end.
bool allowedIn(const QString& name, const QString& parent)
{
    if (name == QLatin1String("tr"))
        return isOneOf(parent, {"table", "thead", "tbody", "tfoot"});
    if (isCell(name))
        return parent == QLatin1String("tr");
    if (isOneOf(name, {"thead", "tbody", "tfoot", "caption"}))
        return parent == QLatin1String("table");
    if (name == QLatin1String("dd"))
        return isOneOf(parent, {"dt", "dl"});
    if (name == QLatin1String("dt"))
        return parent == QLatin1String("dl");
    if (name == QLatin1String("body"))
        return parent != QLatin1String("head");
    return true;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A name written as it is read back: a letter, then letters, digits, "-", "_" or ":".
bool isPlainName(const QString& name)
{
    if (name.isEmpty() || !isAsciiLetter(name.at(0)))
        return false;
    for (const QChar c : name) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != QLatin1Char('-') && c != QLatin1Char('_')
            && c != QLatin1Char(':'))
            return false;
    }
    return true;
}

void appendEscaped(QString& out, QChar c)
{
    if (c == QLatin1Char('&'))
        out += QLatin1String("&amp;");
    else if (c == QLatin1Char('"'))
        out += QLatin1String("&quot;");
    else if (c == QLatin1Char('<'))
        out += QLatin1String("&lt;");
    else if (c == QLatin1Char('>'))
        out += QLatin1String("&gt;");
    else
        out += c;
}

// What a count grows to at most: far past any bound, and small enough that rows (at most one a
// character) times columns cannot overflow.
const qint64 PlacesCeiling = qint64(1) << 40;

qint64 bounded(qint64 places)
{
    return qMin(places, PlacesCeiling);
}

class Rewriter
{
public:
    Rewriter(const QString& in, PackageReleaseNotesMarkup::Tables tables)
        : m_in(in), m_len(in.size()), m_tables(tables)
    {
    }

    QString run(qint64* places)
    {
        m_out.reserve(m_len + m_len / 4);
        while (m_pos < m_len) {
            const int text = m_in.indexOf(QLatin1Char('<'), m_pos);
            const int end = text < 0 ? m_len : text;
            m_out += m_in.midRef(m_pos, end - m_pos);
            m_pos = end;
            if (m_pos < m_len) {
                ++m_pos;
                tag();
            }
        }
        closeTo(0);
        *places = m_places;
        return m_out;
    }

private:
    // A word as the reader reads one: in double quotes (entities replaced), in single quotes,
    // or up to white space, "<", ">", "=" or "/>". word is its text; written, the same in
    // double quotes for an attribute value.
    struct Word
    {
        QString word;
        QString written;
    };

    struct Open
    {
        QString name;
        int table; // the table it is or lies in, an index into m_grid, or -1
    };

    // What a table's grid comes to so far. A row is as wide as its cells' column spans and the
    // spans of cells above that reach down into it; a table as wide as its widest row.
    struct Table
    {
        qint64 rows = 0;
        qint64 columns = 0;
        qint64 rowWidth = 0;
        std::multimap<qint64, qint64> reaching; // by the row a span reaches no more: its columns
        qint64 reachingColumns = 0;

        void startRow()
        {
            while (!reaching.empty() && reaching.begin()->first <= rows) {
                reachingColumns -= reaching.begin()->second;
                reaching.erase(reaching.begin());
            }
            ++rows;
            rowWidth = reachingColumns;
        }

        void addCell(qint64 columnSpan, qint64 rowSpan)
        {
            rowWidth = bounded(rowWidth + columnSpan);
            columns = qMax(columns, rowWidth);
            if (rowSpan > 1) {
                // rows counts the row the cell is in.
                reaching.emplace(bounded(rows - 1 + rowSpan), columnSpan);
                reachingColumns = bounded(reachingColumns + columnSpan);
            }
        }
    };

    bool at(QChar c, int offset = 0) const
    {
        return m_pos + offset < m_len && m_in.at(m_pos + offset) == c;
    }

    void eatSpace()
    {
        while (m_pos < m_len && m_in.at(m_pos).isSpace())
            ++m_pos;
    }

    // After an "&": a character, one of the few names every reader knows, or another name kept
    // as written for the reader to replace; anything else is the "&" itself.
    void entity(Word& w)
    {
        int end = m_pos;
        while (end < m_len && end - m_pos < 9 && m_in.at(end) != QLatin1Char(';') && !m_in.at(end).isSpace())
            ++end;
        if (end < m_len && m_in.at(end) == QLatin1Char(';') && end > m_pos) {
            const QStringRef name = m_in.midRef(m_pos, end - m_pos);
            QString decoded;
            if (name.at(0) == QLatin1Char('#') && name.size() > 1) {
                bool ok = false;
                const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
                const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                if (ok && code > 0 && code <= 0x10FFFF)
                    decoded = QString::fromUcs4(&code, 1);
            } else if (name == QLatin1String("lt")) {
                decoded = QStringLiteral("<");
            } else if (name == QLatin1String("gt")) {
                decoded = QStringLiteral(">");
            } else if (name == QLatin1String("amp")) {
                decoded = QStringLiteral("&");
            } else if (name == QLatin1String("quot")) {
                decoded = QStringLiteral("\"");
            } else if (name == QLatin1String("apos")) {
                decoded = QStringLiteral("'");
            } else if (isPlainName(name.toString())) {
                const QStringRef written = m_in.midRef(m_pos - 1, end - m_pos + 2);
                w.word += written;
                w.written += written;
                m_pos = end + 1;
                return;
            }
            if (!decoded.isEmpty()) {
                w.word += decoded;
                for (const QChar c : qAsConst(decoded))
                    appendEscaped(w.written, c);
                m_pos = end + 1;
                return;
            }
        }
        w.word += QLatin1Char('&');
        w.written += QLatin1String("&amp;");
    }

    Word word()
    {
        Word w;
        if (at(QLatin1Char('"'))) {
            ++m_pos;
            while (m_pos < m_len) {
                const QChar c = m_in.at(m_pos++);
                if (c == QLatin1Char('"'))
                    break;
                if (c == QLatin1Char('&')) {
                    entity(w);
                } else {
                    w.word += c;
                    appendEscaped(w.written, c);
                }
            }
        } else if (at(QLatin1Char('\''))) {
            ++m_pos;
            while (m_pos < m_len) {
                const QChar c = m_in.at(m_pos++);
                if (c == QLatin1Char('\''))
                    break;
                w.word += c;
                appendEscaped(w.written, c);
            }
        } else {
            while (m_pos < m_len) {
                const QChar c = m_in.at(m_pos);
                if (c == QLatin1Char('>') || (c == QLatin1Char('/') && at(QLatin1Char('>'), 1)) || c == QLatin1Char('<')
                    || c == QLatin1Char('=') || c.isSpace())
                    break;
                w.word += c;
                appendEscaped(w.written, c);
                ++m_pos;
            }
        }
        return w;
    }

    // Past the tag's ">"; whether a "/" came before it.
    bool finishTag()
    {
        bool closed = false;
        while (m_pos < m_len && m_in.at(m_pos) != QLatin1Char('>')) {
            if (m_in.at(m_pos) == QLatin1Char('/'))
                closed = true;
            ++m_pos;
        }
        ++m_pos;
        return closed;
    }

    // After a "<".
    void tag()
    {
        eatSpace();
        if (at(QLatin1Char('!'))) {
            // A comment or a declaration: left out.
            if (at(QLatin1Char('-'), 1) && at(QLatin1Char('-'), 2)) {
                const int end = m_in.indexOf(QLatin1String("-->"), m_pos + 3);
                m_pos = end < 0 ? m_len : end + 3;
            } else {
                finishTag();
            }
            return;
        }
        if (at(QLatin1Char('/'))) {
            ++m_pos;
            const QString name = word().word.toLower().trimmed();
            finishTag();
            endTag(name);
            return;
        }
        const QString name = word().word.toLower();
        QString attributes;
        qint64 columnSpan = 1;
        qint64 rowSpan = 1;
        if (m_pos < m_len && m_in.at(m_pos).isSpace())
            readAttributes(isCell(name), &attributes, &columnSpan, &rowSpan);
        const bool closed = finishTag();
        if (!isPlainName(name))
            return;
        startTag(name, attributes, columnSpan, rowSpan, closed);
    }

    // The attributes written again, a cell's spans as the numbers the reader takes from them.
    void readAttributes(bool cell, QString* written, qint64* columnSpan, qint64* rowSpan)
    {
        for (;;) {
            eatSpace();
            if (m_pos >= m_len || at(QLatin1Char('>')) || at(QLatin1Char('/')))
                break;
            const QString key = word().word.toLower();
            if (key.isEmpty())
                break;
            Word value{QStringLiteral("1"), QStringLiteral("1")};
            eatSpace();
            if (at(QLatin1Char('='))) {
                ++m_pos;
                eatSpace();
                value = word();
            }
            if (value.word.isEmpty() || !isPlainName(key))
                continue;
            const bool columns = key == QLatin1String("colspan");
            if (cell && (columns || key == QLatin1String("rowspan"))) {
                bool ok = false;
                const int number = value.word.toInt(&ok);
                if (ok)
                    *(columns ? columnSpan : rowSpan) = qMax(1, number);
                continue;
            }
            *written += QLatin1Char(' ') + key + QLatin1String("=\"") + value.written + QLatin1Char('"');
        }
        if (*columnSpan > 1)
            *written += QStringLiteral(" colspan=\"%1\"").arg(*columnSpan);
        if (*rowSpan > 1)
            *written += QStringLiteral(" rowspan=\"%1\"").arg(*rowSpan);
    }

    void writeStart(const QString& name, const QString& attributes)
    {
        if (m_tables == PackageReleaseNotesMarkup::TablesAsLines && isTablePart(name)) {
            if (isCell(name) || name == QLatin1String("caption"))
                m_out += QLatin1String("<br>");
            return;
        }
        m_out += QLatin1Char('<') + name + attributes + QLatin1Char('>');
    }

    void writeEnd(const QString& name)
    {
        if (m_tables == PackageReleaseNotesMarkup::TablesAsLines && isTablePart(name)) {
            if (name == QLatin1String("table"))
                m_out += QLatin1String("<br>");
            return;
        }
        m_out += QLatin1String("</") + name + QLatin1Char('>');
    }

    int currentTable() const
    {
        return m_open.empty() ? -1 : m_open.back().table;
    }

    void open(const QString& name, const QString& attributes)
    {
        writeStart(name, attributes);
        if (isEmptyElement(name))
            return;
        int table = currentTable();
        if (name == QLatin1String("table")) {
            m_grid.emplace_back();
            table = int(m_grid.size()) - 1;
        } else if (name == QLatin1String("tr") && table >= 0) {
            m_grid[size_t(table)].startRow();
        }
        m_open.push_back(Open{name, table});
        ++m_openCount[name];
    }

    // Ends the open elements down to the first count of them, each by its end tag.
    void closeTo(size_t count)
    {
        while (m_open.size() > count) {
            const Open& top = m_open.back();
            writeEnd(top.name);
            if (top.name == QLatin1String("table")) {
                const Table& t = m_grid.back();
                m_places = bounded(m_places + bounded(t.rows * t.columns));
                m_grid.pop_back();
            }
            --m_openCount[top.name];
            m_open.pop_back();
        }
    }

    // Where the reader puts an element, and what that ends, in the order it decides.
    void startTag(const QString& name, const QString& attributes, qint64 columnSpan, qint64 rowSpan, bool closed)
    {
        // A cell outside any row gets a table and a row of its own, a row outside any table a
        // table.
        if (isCell(name) && m_openCount.value(QStringLiteral("tr")) == 0) {
            open(QStringLiteral("table"), QString());
            open(QStringLiteral("tr"), QString());
        } else if (name == QLatin1String("tr") && m_openCount.value(QStringLiteral("table")) == 0) {
            open(QStringLiteral("table"), QString());
        }
        if ((name == QLatin1String("p") || name == QLatin1String("li")) && !m_open.empty() && m_open.back().name == name)
            closeTo(m_open.size() - 1);
        size_t parent = m_open.size();
        while (parent > 0 && !allowedIn(name, m_open[parent - 1].name))
            --parent;
        closeTo(parent);

        if (isCell(name)) {
            const int table = currentTable();
            if (table >= 0)
                m_grid[size_t(table)].addCell(columnSpan, rowSpan);
        }
        open(name, attributes);
        if (closed && !isEmptyElement(name))
            closeTo(m_open.size() - 1);
    }

    void endTag(const QString& name)
    {
        if (m_openCount.value(name) == 0)
            return; // nothing to end: the reader passes over it
        size_t index = m_open.size();
        while (m_open[index - 1].name != name)
            --index;
        closeTo(index - 1);
    }

    const QString& m_in;
    const int m_len;
    const PackageReleaseNotesMarkup::Tables m_tables;
    int m_pos = 0;
    QString m_out;
    std::vector<Open> m_open;
    std::vector<Table> m_grid; // the open tables, outermost first
    QHash<QString, int> m_openCount;
    qint64 m_places = 0;
};

} // namespace

QString PackageReleaseNotesMarkup::rewrite(const QString& markup, Tables tables, qint64* places)
{
    return Rewriter(markup, tables).run(places);
}
