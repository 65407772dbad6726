#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverTriggerLevelTraits
{
};

// The trigger edges and levels of both Tarsil II trigger sources: read with command 0x47
// (6 bytes), written with command 0x27 (also before every start command).
class Tarsil_II_DriverTriggerLevel : public Tarsil_II_DriverTriggerLevelTraits,
                                     public Properties<Tarsil_II_DriverTriggerLevelTraits>
{
public:
    enum Property {
        EventEdge = 0,  // 1 rising, 0 falling
        EventLevel = 1, // millivolts
        ADCEdge = 2,    // 1 rising, 0 falling
        ADCLevel = 3    // millivolts, signed
    };

    enum { BlockLength = 6 };

    Tarsil_II_DriverTriggerLevel();
    explicit Tarsil_II_DriverTriggerLevel(const QByteArray& data);
    Tarsil_II_DriverTriggerLevel(const QDomNode& element, XmlScriptResult& result);

    // A level that does not fit its 16-bit field is sent as the field's nearest limit.
    QByteArray toRawData() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
