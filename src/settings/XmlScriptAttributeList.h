// The attribute readers of one script element, run in the order they were added.
#pragma once

#include "settings/XmlScriptIAttribute.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>
#include <QList>
#include <QSharedPointer>

class XmlScriptAttributeList
{
public:
    // Takes ownership of a newly created reader and appends it.
    void add(XmlScriptIAttribute* reader);

    // Runs every reader over the attributes of element and collects all their messages in the
    // order of add; any failing reader makes the result not ok, and none stops the others.
    // Attributes that no reader declares are ignored; a node that is no element has none.
    XmlScriptResult parse(const QDomNode& element) const;

private:
    QList<QSharedPointer<XmlScriptIAttribute> > m_readers;
};
