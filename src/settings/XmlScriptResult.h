// The outcome of one step of reading a script: the messages found, in order, and whether the
// step succeeded.
#pragma once

#include <QString>
#include <QStringList>

class XmlScriptResult
{
public:
    // No messages, ok.
    XmlScriptResult();
    // One message, not ok (a structural problem of a script).
    explicit XmlScriptResult(const QString& message);

    // Appends the messages of other and clears ok when other is not ok: how an XML
    // constructor hands the outcome of its attribute list to its caller's result.
    void add(const XmlScriptResult& other);

    QStringList messages;
    bool ok;
};
