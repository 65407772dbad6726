// The reader of one XML attribute of a script element.
#pragma once

#include "settings/XmlScriptResult.h"

#include <QDomNamedNodeMap>

class XmlScriptIAttribute
{
public:
    virtual ~XmlScriptIAttribute() {}
    // Reads this reader's attribute out of the attribute map of one element.
    virtual XmlScriptResult parse(const QDomNamedNodeMap& attributes) = 0;
};
