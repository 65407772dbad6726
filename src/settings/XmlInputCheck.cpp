#include "settings/XmlInputCheck.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

const int XmlInputCheck::MaxSize;
const int XmlInputCheck::MaxDepth;
const int XmlInputCheck::MaxExpansion;
const int XmlInputCheck::MaxAttributesPerElement;
const int XmlInputCheck::MaxAttributes;
const int XmlInputCheck::MaxNodes;
const int XmlInputCheck::MaxEntities;
const int XmlInputCheck::MaxEntityText;

namespace {

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Where a name ends in a tag: white space, a quote, "=", "/" or ">".
bool endsTagName(QChar c)
{
    return isSpace(c) || isQuote(c) || c == QLatin1Char('=') || c == QLatin1Char('/') || c == QLatin1Char('>');
}

// Characters of an entity's name (other than ASCII ones, which a name may hold).
bool isReferenceNameChar(QChar c)
{
    const ushort u = c.unicode();
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
           || u == ':' || u == '-' || u == '.';
}

bool isPredefinedEntity(const QString& name)
{
    return name == QLatin1String("lt") || name == QLatin1String("gt") || name == QLatin1String("amp")
           || name == QLatin1String("apos") || name == QLatin1String("quot");
}

// The encoding that an XML declaration at the start of text names, or nothing.
QByteArray declaredEncoding(const QByteArray& text)
{
    if (!text.startsWith("<?xml") || text.size() < 6 || !isSpace(QLatin1Char(text.at(5))))
        return QByteArray();
    const int end = text.indexOf("?>");
    if (end < 0)
        return QByteArray();
    static const QRegularExpression encoding(
        QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._\\-]*)\\1"));
    const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(text.constData(), end));
    return match.hasMatch() ? match.captured(2).toLatin1() : QByteArray();
}

// UTF-8 that a cut-off character ends (the decoder holds its first bytes back) reads without
// it, as the DOM reader read it; faults elsewhere are replacement characters. invalid, when
// given, counts those faults.
QString fromUtf8(const QByteArray& text, int* invalid = nullptr)
{
    QTextCodec::ConverterState state;
    const QString unicode = QTextCodec::codecForMib(106)->toUnicode(text.constData(), text.size(), &state);
    if (invalid)
        *invalid = state.invalidChars;
    return unicode;
}

bool isWideUnicode(const QTextCodec* codec)
{
    const int mib = codec->mibEnum();
    return (mib >= 1013 && mib <= 1015) || (mib >= 1017 && mib <= 1019);
}

} // namespace

QByteArray XmlInputCheck::readBounded(QIODevice& device)
{
    QByteArray text;
    const qint64 limit = qint64(MaxSize) + 1;
    while (text.size() < limit) {
        const QByteArray chunk = device.read(qMin<qint64>(64 * 1024, limit - text.size()));
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    return text;
}

QString XmlInputCheck::tooLargeText()
{
    return QStringLiteral("The XML text is larger than %1 MiB.").arg(MaxSize / (1024 * 1024));
}

QString XmlInputCheck::tooDeepText()
{
    return QStringLiteral("The XML elements nest deeper than %1 levels.").arg(MaxDepth);
}

void XmlInputCheck::prepare(QXmlStreamReader& reader)
{
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(MaxExpansion);
}

QString XmlInputCheck::decode(const QByteArray& text)
{
    // A byte order mark; UTF-16 without one starts with "<" and a zero byte.
    if (QTextCodec* codec = QTextCodec::codecForUtfText(text, nullptr))
        return codec->mibEnum() == 106 ? fromUtf8(text) : codec->toUnicode(text);
    if (text.size() >= 2 && text.at(0) == '<' && text.at(1) == '\0')
        return QTextCodec::codecForMib(1014)->toUnicode(text); // UTF-16LE
    if (text.size() >= 2 && text.at(0) == '\0' && text.at(1) == '<')
        return QTextCodec::codecForMib(1013)->toUnicode(text); // UTF-16BE

    const QByteArray encoding = declaredEncoding(text);
    if (!encoding.isEmpty()) {
        QTextCodec* const codec = QTextCodec::codecForName(encoding);
        // A name the readers do not know leaves them with UTF-8, faults replaced.
        if (!codec || codec->mibEnum() == 106)
            return fromUtf8(text);
        // This text has one byte per character, whatever its declaration says.
        if (!isWideUnicode(codec))
            return codec->toUnicode(text);
    }
    int invalid = 0;
    const QString unicode = fromUtf8(text, &invalid);
    if (invalid == 0)
        return unicode;
    return QString::fromLatin1(text);
}

XmlInputCheck::Outcome XmlInputCheck::check(const QByteArray& text)
{
    *this = XmlInputCheck();
    if (text.size() > MaxSize) {
        m_outcome = TooLarge;
        m_message = tooLargeText();
        return m_outcome;
    }
    m_text = decode(text);
    scan();
    // Nothing of the text is kept but the text itself.
    m_frames = std::vector<Frame>();
    m_entities = std::vector<Entity>();
    m_general.clear();
    m_parameter.clear();
    return m_outcome;
}

void XmlInputCheck::fail(Outcome outcome, const QString& message, int offset)
{
    if (!scanning())
        return;
    m_outcome = outcome;
    m_message = message;
    // The place in the document: lines end at a line feed, a carriage return or both.
    m_line = 1;
    int lineStart = 0;
    const QChar* const text = m_text.constData();
    for (int i = 0; i < offset; ++i) {
        if (text[i] == QLatin1Char('\n') || (text[i] == QLatin1Char('\r') && text[i + 1] != QLatin1Char('\n'))) {
            ++m_line;
            lineStart = i + 1;
        }
    }
    m_column = offset - lineStart + 1;
}

// ---- Reading across the ends of entity texts ---------------------------------------------

bool XmlInputCheck::next(QChar& c)
{
    if (!peek(c))
        return false;
    ++m_frames.back().at;
    return true;
}

// The next character, without taking it; the texts of entities read to their ends are left.
// Nothing is left to read once a bound was passed.
bool XmlInputCheck::peek(QChar& c)
{
    if (!scanning())
        return false;
    for (;;) {
        Frame& frame = m_frames.back();
        if (frame.at != frame.end) {
            c = *frame.at;
            return true;
        }
        if (m_frames.size() == 1)
            return false;
        m_entities[size_t(frame.entity)].inUse = false;
        m_frames.pop_back();
    }
}

bool XmlInputCheck::lookingAt(const char* text) const
{
    size_t frame = m_frames.size() - 1;
    const QChar* at = m_frames[frame].at;
    for (; *text; ++text) {
        while (at == m_frames[frame].end) {
            if (frame == 0)
                return false;
            --frame;
            at = m_frames[frame].at;
        }
        if (at->unicode() != ushort(uchar(*text)))
            return false;
        ++at;
    }
    return true;
}

void XmlInputCheck::skip(int count)
{
    QChar c;
    for (int i = 0; i < count && next(c); ++i) {
    }
}

int XmlInputCheck::documentOffset() const
{
    if (m_frames.size() == 1)
        return int(m_frames[0].at - m_text.constData());
    return m_frames[1].origin;
}

// Puts the entity's text in place of the reference that began at origin, once the text fits
// in what is left of the bound.
void XmlInputCheck::enter(int entity, int origin)
{
    Entity& e = m_entities[size_t(entity)];
    m_expanded += e.text.size();
    if (m_expanded > MaxExpansion) {
        fail(TooCostly,
             QStringLiteral("The XML entities expand to more than %1 MiB of text.").arg(MaxExpansion / (1024 * 1024)),
             origin);
        return;
    }
    e.inUse = true;
    if (m_frames.size() > 1)
        origin = m_frames[1].origin;
    m_frames.push_back(Frame{e.text.constData(), e.text.constData() + e.text.size(), entity, origin});
}

// ---- Counting ------------------------------------------------------------------------------

void XmlInputCheck::countNode(int start)
{
    if (++m_nodes > MaxNodes)
        fail(TooCostly,
             QStringLiteral("The XML text holds more than %1 elements, comments and other nodes.").arg(MaxNodes),
             start);
}

void XmlInputCheck::countAttribute(int start, int* onElement)
{
    if (++*onElement > MaxAttributesPerElement)
        fail(TooCostly, QStringLiteral("An XML element has more than %1 attributes.").arg(MaxAttributesPerElement),
             start);
    else if (++m_attributes > MaxAttributes)
        fail(TooCostly, QStringLiteral("The XML elements have more than %1 attributes in all.").arg(MaxAttributes),
             start);
}

// ---- Markup --------------------------------------------------------------------------------

void XmlInputCheck::scan()
{
    m_frames.push_back(Frame{m_text.constData(), m_text.constData() + m_text.size(), -1, 0});
    QChar c;
    while (peek(c)) {
        if (c == QLatin1Char('<')) {
            markup();
        } else if (c == QLatin1Char('&')) {
            const int start = documentOffset();
            next(c);
            reference(InContent, start);
        } else {
            skipText();
        }
    }
}

// Character data up to the next "<" or "&" or the end of the text being read.
void XmlInputCheck::skipText()
{
    Frame& frame = m_frames.back();
    const QChar* at = frame.at;
    while (at != frame.end && *at != QLatin1Char('<') && *at != QLatin1Char('&'))
        ++at;
    frame.at = at;
}

void XmlInputCheck::markup()
{
    const int start = documentOffset();
    skip(1); // "<"
    if (lookingAt("!--")) {
        skip(3);
        countNode(start);
        skipPast("-->");
    } else if (lookingAt("![CDATA[")) {
        skip(8);
        countNode(start);
        skipPast("]]>");
    } else if (lookingAt("!DOCTYPE")) {
        skip(8);
        documentType();
    } else if (lookingAt("?")) {
        skip(1);
        countNode(start);
        skipPast("?>");
    } else if (lookingAt("/")) {
        skipPast(">");
        if (m_depth > 0)
            --m_depth;
    } else if (!lookingAt("!")) {
        startTag(start);
    }
}

// Up to and past end, wherever it is (no reference is expanded on the way).
void XmlInputCheck::skipPast(const char* end)
{
    const int length = int(qstrlen(end));
    QChar last[3];
    int seen = 0;
    QChar c;
    while (next(c)) {
        last[0] = last[1];
        last[1] = last[2];
        last[2] = c;
        ++seen;
        if (seen < length)
            continue;
        bool found = true;
        for (int i = 0; i < length && found; ++i)
            found = last[3 - length + i].unicode() == ushort(uchar(end[i]));
        if (found)
            return;
    }
}

void XmlInputCheck::startTag(int start)
{
    countNode(start);
    if (m_depth + 1 > MaxDepth)
        fail(TooDeep, tooDeepText(), start);
    // Every attribute the document type declares is looked at for every element.
    int onElement = 0;
    for (int i = 0; i < m_declaredAttributes && scanning(); ++i)
        countAttribute(start, &onElement);
    skipName();
    QChar c;
    while (next(c)) {
        if (c == QLatin1Char('>')) {
            ++m_depth;
            return;
        }
        if (c == QLatin1Char('/')) {
            if (peek(c) && c == QLatin1Char('>')) {
                next(c);
                return;
            }
        } else if (isQuote(c)) {
            attributeValue(c);
        } else if (!isSpace(c) && c != QLatin1Char('=')) {
            countAttribute(start, &onElement);
            skipName();
        }
    }
}

void XmlInputCheck::skipName()
{
    QChar c;
    while (peek(c) && !endsTagName(c))
        next(c);
}

// From after the opening quote past the closing one: a quote in the text of an entity that
// the value refers to is part of the value.
void XmlInputCheck::attributeValue(QChar quote)
{
    const int valueLevel = level();
    QChar c;
    while (peek(c)) {
        const int start = documentOffset();
        next(c);
        if (c == quote && level() <= valueLevel)
            return;
        if (c == QLatin1Char('&'))
            reference(InAttributeValue, start);
    }
}

void XmlInputCheck::skipLiteral(QChar quote)
{
    const int literalLevel = level();
    QChar c;
    while (next(c)) {
        if (c == quote && level() <= literalLevel)
            return;
    }
}

// The name of a reference after its "&" or "%", into m_name; true when ";" ends it.
bool XmlInputCheck::readReferenceName()
{
    m_name.resize(0);
    QChar c;
    while (peek(c)) {
        if (c == QLatin1Char(';')) {
            next(c);
            return !m_name.isEmpty();
        }
        if (!isReferenceNameChar(c))
            return false;
        next(c);
        m_name += c;
    }
    return false;
}

// A reference after its "&". A declared entity's text takes its place; an entity that is
// external, not declared, or in use stays a reference: a node of its own in content.
void XmlInputCheck::reference(ReferencePlace place, int start)
{
    QChar c;
    if (peek(c) && c == QLatin1Char('#')) { // a character
        while (next(c) && c != QLatin1Char(';') && (c == QLatin1Char('#') || isReferenceNameChar(c))) {
        }
        return;
    }
    if (!readReferenceName() || isPredefinedEntity(m_name))
        return;
    const int entity = m_general.value(m_name, -1);
    if (entity >= 0 && !m_entities[size_t(entity)].external && !m_entities[size_t(entity)].inUse)
        enter(entity, start);
    else if (place == InContent)
        countNode(start);
}

void XmlInputCheck::parameterReference(int start)
{
    if (!readReferenceName())
        return;
    const int entity = m_parameter.value(m_name, -1);
    if (entity >= 0 && !m_entities[size_t(entity)].external && !m_entities[size_t(entity)].inUse)
        enter(entity, start);
}

// ---- The document type ---------------------------------------------------------------------

void XmlInputCheck::documentType()
{
    QChar c;
    while (next(c)) {
        if (isQuote(c))
            skipLiteral(c);
        else if (c == QLatin1Char('['))
            internalSubset();
        else if (c == QLatin1Char('>'))
            return;
    }
}

void XmlInputCheck::internalSubset()
{
    QChar c;
    while (peek(c)) {
        if (c == QLatin1Char(']')) {
            next(c);
            return;
        }
        if (c == QLatin1Char('%')) {
            const int start = documentOffset();
            next(c);
            parameterReference(start);
        } else if (c == QLatin1Char('<')) {
            const int start = documentOffset();
            next(c);
            if (lookingAt("!--")) {
                skip(3);
                skipPast("-->");
            } else if (lookingAt("?")) {
                skip(1);
                skipPast("?>");
            } else if (lookingAt("!ENTITY")) {
                skip(7);
                entityDeclaration(start);
            } else if (lookingAt("!ATTLIST")) {
                skip(8);
                attributeListDeclaration(start);
            } else {
                declarationRest();
            }
        } else {
            next(c);
        }
    }
}

// "<!ENTITY" [ "%" ] name, then a value in quotes or an external identifier. The first
// declaration of a name holds; each such declaration counts, with its text.
void XmlInputCheck::entityDeclaration(int start)
{
    QChar c;
    while (peek(c) && isSpace(c))
        next(c);
    bool parameter = false;
    if (peek(c) && c == QLatin1Char('%')) {
        next(c);
        parameter = true;
        while (peek(c) && isSpace(c))
            next(c);
    }
    QString name;
    while (peek(c) && !isSpace(c) && !isQuote(c) && c != QLatin1Char('>')) {
        next(c);
        name += c;
    }
    while (peek(c) && isSpace(c))
        next(c);
    if (name.isEmpty()) {
        declarationRest();
        return;
    }
    Entity entity{QString(), true, false};
    if (peek(c) && isQuote(c)) {
        next(c);
        entity.text = entityValue(c);
        entity.external = false;
    }
    QHash<QString, int>& names = parameter ? m_parameter : m_general;
    if (scanning() && !names.contains(name)) {
        m_entityText += entity.text.size();
        if (int(m_entities.size()) == MaxEntities)
            fail(TooCostly, QStringLiteral("The XML text declares more than %1 entities.").arg(MaxEntities), start);
        else if (m_entityText > MaxEntityText)
            fail(TooCostly,
                 QStringLiteral("The XML entities declared hold more than %1 MiB of text.")
                     .arg(MaxEntityText / (1024 * 1024)),
                 start);
        names.insert(name, int(m_entities.size()));
        m_entities.push_back(entity);
    }
    declarationRest();
}

// The replacement text of an entity: parameter entities it refers to are put in place and
// character references replaced; references to other entities stay for when it is used.
QString XmlInputCheck::entityValue(QChar quote)
{
    const int valueLevel = level();
    QString value;
    QChar c;
    QChar following;
    while (peek(c)) {
        const int start = documentOffset();
        next(c);
        if (c == quote && level() <= valueLevel)
            break;
        if (c == QLatin1Char('%')) {
            parameterReference(start);
            continue;
        }
        if (c == QLatin1Char('&') && peek(following) && following == QLatin1Char('#')) {
            QString digits;
            while (next(c) && c != QLatin1Char(';') && digits.size() < 16)
                digits += c;
            bool number = false;
            const uint code = digits.startsWith(QLatin1String("#x")) ? digits.mid(2).toUInt(&number, 16)
                                                                       : digits.mid(1).toUInt(&number, 10);
            if (number && code > 0 && code <= 0x10FFFF && c == QLatin1Char(';')) {
                value += QString::fromUcs4(&code, 1);
            } else {
                value += QLatin1Char('&');
                value += digits;
            }
            continue;
        }
        value += c;
    }
    return value;
}

// "<!ATTLIST" element, then per attribute its name, type and default: "#REQUIRED",
// "#IMPLIED" or a value in quotes (after "#FIXED" or not). Each counts once; no element could
// carry more than MaxAttributesPerElement of them.
void XmlInputCheck::attributeListDeclaration(int start)
{
    QChar c;
    while (next(c)) {
        if (c == QLatin1Char('>'))
            return;
        const bool declared =
            isQuote(c) || (c == QLatin1Char('#') && (lookingAt("REQUIRED") || lookingAt("IMPLIED")));
        if (declared && ++m_declaredAttributes > MaxAttributesPerElement)
            fail(TooCostly,
                 QStringLiteral("The XML text declares more than %1 attributes.").arg(MaxAttributesPerElement),
                 start);
        if (isQuote(c))
            attributeValue(c);
    }
}

// The rest of a declaration, up to and past its ">".
void XmlInputCheck::declarationRest()
{
    QChar c;
    while (next(c)) {
        if (isQuote(c))
            skipLiteral(c);
        else if (c == QLatin1Char('>'))
            return;
    }
}
