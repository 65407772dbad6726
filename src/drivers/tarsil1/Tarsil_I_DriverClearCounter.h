#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_I_DriverClearCounterTraits
{
};

// The counters that the Tarsil I clear command 0x22 resets. Only sent, never read; a script
// builds it from a "clear" action.
class Tarsil_I_DriverClearCounter : public Tarsil_I_DriverClearCounterTraits,
                                    public Properties<Tarsil_I_DriverClearCounterTraits>
{
public:
    enum Property { SampleSources = 0 };

    Tarsil_I_DriverClearCounter();
    Tarsil_I_DriverClearCounter(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;
};
