/*
 * Runs its readers in turn over one attribute map and merges their results.
 */
#include "settings/XmlScriptAttributeList.h"

#include <QDomNamedNodeMap>

void XmlScriptAttributeList::add(XmlScriptIAttribute* reader)
{
    // Null is dropped here, so parse can call each reader unchecked.
    if (reader)
        m_readers.append(QSharedPointer<XmlScriptIAttribute>(reader));
}

XmlScriptResult XmlScriptAttributeList::parse(const QDomNode& element) const
{
    XmlScriptResult result;
    const QDomNamedNodeMap attributes = element.attributes();
    for (const QSharedPointer<XmlScriptIAttribute>& reader : m_readers)
        result.add(reader->parse(attributes));
    return result;
}
