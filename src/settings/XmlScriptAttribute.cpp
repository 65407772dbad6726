/*
 * Turns the text of one XML attribute into a typed QVariant, or into a message saying why it could
 * not. read drives every kind: presence test, then the convert callback, then store, which runs
 * only after a successful conversion. The converters keep one contract: success sets value and
 * returns true; failure sets message, leaves value alone and returns false. They share no state.
 */
#include "settings/XmlScriptAttribute.h"

#include <QDomAttr>
#include <QDomElement>
#include <QList>
#include <QPair>

#include <algorithm>

// Message texts are filled in one pass (multi-argument arg), so script text that itself holds
// "%1" or the like is shown exactly as written.

bool checkXmlScriptAttribute(const QDomNamedNodeMap& attributes, QStringList& messages,
                             const QString& name, bool mandatory)
{
    if (!attributes.contains(name)) {
        if (mandatory) {
            messages.append(QStringLiteral("Attribute \"%1\" is missing.").arg(name));
            return false;
        }
        return true;
    }
    const QDomNode item = attributes.namedItem(name);
    const int line = XmlScriptReading::lineOf(item);
    if (item.isAttr())
        return true;
    messages.append(QStringLiteral("Attribute \"%1\" is not defined correctly. (%2)")
                        .arg(name, QString::number(line)));
    return false;
}

namespace XmlScriptReading {

XmlScriptResult read(const QDomNamedNodeMap& attributes, const QString& name, bool mandatory,
                     const Converter& convert, const std::function<void(const QVariant&)>& store)
{
    XmlScriptResult result;
    if (!checkXmlScriptAttribute(attributes, result.messages, name, mandatory)) {
        result.ok = false;
        return result;
    }
    // An absent optional attribute also passes the test above; returning here keeps the result ok
    // and never converts the text of a null node.
    if (!attributes.contains(name))
        return result;

    const QDomNode attribute = attributes.namedItem(name);
    const int line = lineOf(attribute);
    const QString text = attribute.nodeValue();
    QVariant value;
    QString message;
    if (convert(text, line, value, message)) {
        store(value);
    } else {
        result.messages.append(message);
        result.ok = false;
    }
    return result;
}

int lineOf(const QDomNode& node)
{
    const int own = node.lineNumber();
    // Zero or less means that no line is known. Only an attribute has an owner element to ask
    // instead; for other nodes that number goes back unchanged.
    if (own > 0 || !node.isAttr())
        return own;
    const QDomElement owner = node.toAttr().ownerElement();
    return owner.isNull() ? own : owner.lineNumber();
}

QString quoted(const QString& text)
{
    if (text.size() <= QuotedLength)
        return text;
    // A cut between the halves of a surrogate pair would leave a broken character, so it moves one
    // back: if units 40 and 41 form a pair, 39 are shown. The count still gives the full size in
    // UTF-16 units.
    const int shown = text.at(QuotedLength - 1).isHighSurrogate() ? QuotedLength - 1 : QuotedLength;
    return text.left(shown) + QStringLiteral("... (%1 characters)").arg(text.size());
}

static bool tooLong(const QString& text)
{
    return text.size() > MaxValueLength;
}

static QString notDefinedCorrectly(const QString& name, const QString& text, int line, const char* expected)
{
    return QStringLiteral("Attribute \"%1=%2\" is not defined correctly. %3 value is expected. (%4)")
        .arg(name, quoted(text), QLatin1String(expected), QString::number(line));
}

static QString outOfRange(const QString& name, const QString& text, int line,
                          const QString& minimum, const QString& maximum)
{
    return QStringLiteral("Attribute \"%1=%2\" is out of range. Should be in the range [%3 .. %4]. (%5)")
        .arg(name, quoted(text), minimum, maximum, QString::number(line));
}

bool toInt(const QString& name, const QString& text, int line, int minimum, int maximum,
           QVariant& value, QString& message)
{
    bool ok = false;
    // Overlong text is not parsed: ok stays false, so the 0 is never used. toInt also clears ok
    // for a number beyond int, so 3000000000 is reported as no integer, not as out of range.
    const int number = tooLong(text) ? 0 : text.toInt(&ok, 10);
    if (!ok) {
        message = notDefinedCorrectly(name, text, line, "Integer");
        return false;
    }
    if (number < minimum || number > maximum) {
        message = outOfRange(name, text, line, QString::number(minimum), QString::number(maximum));
        return false;
    }
    value = QVariant(number);
    return true;
}

bool toDouble(const QString& name, const QString& text, int line, double minimum, double maximum,
              QVariant& value, QString& message)
{
    bool ok = false;
    const double number = tooLong(text) ? 0 : text.toDouble(&ok); // C locale: the point is the decimal separator
    if (!ok) {
        message = notDefinedCorrectly(name, text, line, "Decimal");
        return false;
    }
    // Written so that a NaN lies in no range.
    if (!(number >= minimum && number <= maximum)) {
        // Six digits are for display only: a maximum of 1234567 reads as 1.23457e+06, while the
        // test above uses the exact value.
        message = outOfRange(name, text, line, QString::number(minimum, 'g', 6),
                             QString::number(maximum, 'g', 6));
        return false;
    }
    value = QVariant(number);
    return true;
}

bool toBool(const QString& name, const QString& text, int line, QVariant& value, QString& message)
{
    // An overlong text becomes a null string, which matches none of the four words and ends at the
    // message.
    const QString lower = tooLong(text) ? QString() : text.toLower();
    if (lower == QLatin1String("1") || lower == QLatin1String("true")) {
        value = QVariant(true);
        return true;
    }
    if (lower == QLatin1String("0") || lower == QLatin1String("false")) {
        value = QVariant(false);
        return true;
    }
    message = notDefinedCorrectly(name, text, line, "Bool");
    return false;
}

bool toColour(const QString& text, QVariant& value, QString& message)
{
    if (tooLong(text) || !QColor::isValidColor(text)) {
        message = QStringLiteral("Invalid colour definition.");
        return false;
    }
    QColor colour;
    colour.setNamedColor(text);
    value = QVariant(colour);
    return true;
}

bool toFlags(const QString& text, const QSet<int>& allowed, QVariant& value, QString& message)
{
    // No length bound here: a list may name numbers that are not allowed (they are ignored), so
    // a long list is valid, and reading it costs no more than its length.
    const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    int flags = 0;
    // Empty parts are already dropped, so "4|" is one part and read as a mask. A text with no
    // parts takes the list branch and yields 0.
    if (parts.size() == 1) {
        // One number: a bit mask; every allowed value sharing a bit with it is taken whole.
        bool ok = false;
        const int mask = parts.first().simplified().toInt(&ok, 10);
        if (!ok) {
            message = QStringLiteral("Invalid value in list.");
            return false;
        }
        // The result can hold bits that the mask lacks: with 2, 4 and 6 allowed, mask 2 takes 2
        // and 6 and gives 6.
        for (int flag : allowed) {
            if (flag & mask)
                flags |= flag;
        }
    } else {
        // A list of values: allowed ones are OR-ed, other numbers are ignored.
        for (const QString& part : parts) {
            bool ok = false;
            const int number = part.simplified().toInt(&ok, 10);
            if (!ok) {
                // One unreadable part fails the whole list, whatever was gathered before it.
                message = QStringLiteral("Invalid value in list.");
                return false;
            }
            // Here the number must equal an allowed one: with 1, 2 and 8 allowed, "1|3|8" skips 3
            // and gives 9.
            if (allowed.contains(number))
                flags |= number;
        }
    }
    value = QVariant(flags);
    return true;
}

bool toEnumeration(const QString& name, const QString& text, int line, const QMap<QString, int>& names,
                   const QSet<int>& allowed, QVariant& value, QString& message)
{
    // Names are tried before codes, so a name made of digits wins over the code that reads the
    // same.
    const auto named = names.constFind(text);
    if (named != names.constEnd()) {
        value = QVariant(named.value());
        return true;
    }
    bool ok = false;
    const int code = tooLong(text) ? 0 : text.toInt(&ok, 10);
    // ok must be tested too: text that is no number yields 0, which may itself be an allowed code.
    if (ok && allowed.contains(code)) {
        value = QVariant(code);
        return true;
    }
    // The names in the order of their codes, as a script author thinks of them (1ms before 2s).
    QList<QPair<int, QString> > byCode;
    // The map iterates by name, which puts "10s" before "2s". Pairs with the code first sort by
    // code, and by name where codes are equal.
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        byCode.append(qMakePair(it.value(), it.key()));
    std::sort(byCode.begin(), byCode.end());
    QStringList allowedNames;
    for (const auto& entry : byCode)
        allowedNames << entry.second;
    message = QStringLiteral("Invalid enumeration. Attribute \"%1=%2\" should be one of: %3.")
                  .arg(name, quoted(text), allowedNames.join(QStringLiteral(", ")));
    if (line > 0)
        message += QStringLiteral(" (%1)").arg(line);
    return false;
}

} // namespace XmlScriptReading
