// XmlScriptAttribute<Owner,T>: the reader of one attribute of a script element, bound to one
// property id of its owner (a value class built on Properties). T selects the kind:
//
//   XmlScriptAttribute<Owner, int>(name, minimum, maximum, mandatory, owner, id)
//   XmlScriptAttribute<Owner, double>(name, minimum, maximum, mandatory, owner, id)
//   XmlScriptAttribute<Owner, bool>(name, mandatory, owner, id)
//   XmlScriptAttribute<Owner, QString>(name, mandatory, owner, id)
//   XmlScriptAttribute<Owner, QColor>(name, mandatory, owner, id)
//   XmlScriptAttribute<Owner, QSet<int>>(name, allowedFlags, mandatory, owner, id)       flag set
//   XmlScriptAttribute<Owner, QMap<QString,int>>(name, names, mandatory, owner, id)      enumeration
//
// Bounds are inclusive; names are compared case-sensitively. A reader checks presence, converts
// the text (always in the C locale), tests it and stores it with owner->setValue(id, value). Every
// problem becomes one message of the result and clears ok; the property is then left untouched.
// Readers are meant to be created with new and handed to an XmlScriptAttributeList:
//
//   XmlScriptAttributeList list;
//   list.add(new XmlScriptAttribute<MySettings, double>("WaitTime", 0.0, 100.0, false, this, 2));
//   result.add(list.parse(element));
#pragma once

#include "settings/XmlScriptIAttribute.h"
#include "settings/XmlScriptResult.h"

#include <QColor>
#include <QDomNamedNodeMap>
#include <QDomNode>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Presence test run first by every reader. A mandatory attribute that is absent appends
// "Attribute "name" is missing." and fails; an absent optional one passes. A present item that
// is no attribute node appends "Attribute "name" is not defined correctly. (line)" and fails.
bool checkXmlScriptAttribute(const QDomNamedNodeMap& attributes, QStringList& messages,
                             const QString& name, bool mandatory);

// The conversions behind the reader kinds, shared by every instantiation.
namespace XmlScriptReading {

// The longest text of a kind with a form of its own (a number, a truth value, a colour or an
// enumeration): far past any valid one. A longer text is refused with the kind's
// message before it is converted; the text and flag-set kinds take any length.
const int MaxValueLength = 1024;

// A value as a message quotes it: at most its first QuotedLength characters, and how long it is
// when that is not all of it. A value that fills a whole message box takes the window seconds
// to lay out.
const int QuotedLength = 40;
QString quoted(const QString& text);

// Converts the text of a present attribute found at line; returns false with a message.
typedef std::function<bool(const QString& text, int line, QVariant& value, QString& message)> Converter;

// The steps common to every kind: presence test, conversion, storing.
XmlScriptResult read(const QDomNamedNodeMap& attributes, const QString& name, bool mandatory,
                     const Converter& convert, const std::function<void(const QVariant&)>& store);

// The line a message about node shows. Qt 5 gives attribute nodes no line of their own, so an
// attribute is reported at the line of the element that carries it.
int lineOf(const QDomNode& node);

bool toInt(const QString& name, const QString& text, int line, int minimum, int maximum,
           QVariant& value, QString& message);
bool toDouble(const QString& name, const QString& text, int line, double minimum, double maximum,
              QVariant& value, QString& message);
bool toBool(const QString& name, const QString& text, int line, QVariant& value, QString& message);
bool toColour(const QString& text, QVariant& value, QString& message);
bool toFlags(const QString& text, const QSet<int>& allowed, QVariant& value, QString& message);
// The message of a text that is neither a name of the table nor one of its codes starts with
// "Invalid enumeration." and goes on to name the attribute, its text and the names allowed, and
// the line where one is known (line > 0).
bool toEnumeration(const QString& name, const QString& text, int line, const QMap<QString, int>& names,
                   const QSet<int>& allowed, QVariant& value, QString& message);

} // namespace XmlScriptReading

// Only the kinds specialised below exist.
template <class Owner, class T>
class XmlScriptAttribute;

// What every kind shares: the attribute name, the mandatory flag, the owner and the property id.
template <class Owner>
class XmlScriptOwnedAttribute : public XmlScriptIAttribute
{
public:
    XmlScriptResult parse(const QDomNamedNodeMap& attributes) override
    {
        return XmlScriptReading::read(
            attributes, m_name, m_mandatory,
            [this](const QString& text, int line, QVariant& value, QString& message) {
                return convert(text, line, value, message);
            },
            [this](const QVariant& value) { m_owner->setValue(m_id, value); });
    }

protected:
    XmlScriptOwnedAttribute(const QString& name, bool mandatory, Owner* owner, int id)
        : m_name(name), m_mandatory(mandatory), m_owner(owner), m_id(id)
    {
    }

    virtual bool convert(const QString& text, int line, QVariant& value, QString& message) const = 0;

    QString m_name;
    bool m_mandatory;
    Owner* m_owner;
    int m_id;
};

template <class Owner>
class XmlScriptAttribute<Owner, int> : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, int minimum, int maximum, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id), m_minimum(minimum), m_maximum(maximum)
    {
    }

protected:
    bool convert(const QString& text, int line, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toInt(this->m_name, text, line, m_minimum, m_maximum, value, message);
    }

private:
    int m_minimum;
    int m_maximum;
};

template <class Owner>
class XmlScriptAttribute<Owner, double> : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, double minimum, double maximum, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id), m_minimum(minimum), m_maximum(maximum)
    {
    }

protected:
    bool convert(const QString& text, int line, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toDouble(this->m_name, text, line, m_minimum, m_maximum, value, message);
    }

private:
    double m_minimum;
    double m_maximum;
};

template <class Owner>
class XmlScriptAttribute<Owner, bool> : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id)
    {
    }

protected:
    bool convert(const QString& text, int line, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toBool(this->m_name, text, line, value, message);
    }
};

template <class Owner>
class XmlScriptAttribute<Owner, QString> : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id)
    {
    }

protected:
    bool convert(const QString& text, int, QVariant& value, QString&) const override
    {
        value = QVariant(text);
        return true;
    }
};

template <class Owner>
class XmlScriptAttribute<Owner, QColor> : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id)
    {
    }

protected:
    bool convert(const QString& text, int, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toColour(text, value, message);
    }
};

// Flag set: "5" is a bit mask (every allowed value sharing a bit with it), "1|8" a list of
// allowed values (other numbers ignored); stored as the OR, an int.
template <class Owner>
class XmlScriptAttribute<Owner, QSet<int> > : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, const QSet<int>& allowed, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id), m_allowed(allowed)
    {
    }

protected:
    bool convert(const QString& text, int, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toFlags(text, m_allowed, value, message);
    }

private:
    QSet<int> m_allowed;
};

// Enumeration: a name of the table (exact match) or one of its codes in decimal; stored as the
// code, an int.
template <class Owner>
class XmlScriptAttribute<Owner, QMap<QString, int> > : public XmlScriptOwnedAttribute<Owner>
{
public:
    XmlScriptAttribute(const QString& name, const QMap<QString, int>& names, bool mandatory, Owner* owner, int id)
        : XmlScriptOwnedAttribute<Owner>(name, mandatory, owner, id),
          m_names(names),
          m_allowed(QSet<int>(names.cbegin(), names.cend()))
    {
    }

protected:
    bool convert(const QString& text, int line, QVariant& value, QString& message) const override
    {
        return XmlScriptReading::toEnumeration(this->m_name, text, line, m_names, m_allowed, value, message);
    }

private:
    QMap<QString, int> m_names;
    QSet<int> m_allowed;
};
