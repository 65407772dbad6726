/*
 * Gathers messages and a success flag; merging can clear the flag, never set it.
 */
#include "settings/XmlScriptResult.h"

XmlScriptResult::XmlScriptResult() : ok(true) {}

XmlScriptResult::XmlScriptResult(const QString& message) : messages(message), ok(false) {}

void XmlScriptResult::add(const XmlScriptResult& other)
{
    messages += other.messages;
    if (!other.ok)
        ok = false;
}
