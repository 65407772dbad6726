#pragma once

#include <QString>

// What Device::programIdentity writes into a chip's EEPROM.
class DeviceEepromIdentity
{
public:
    DeviceEepromIdentity()
        : selfPowered(false), maxPower(0), alternatePinSet(false), cbus3AsIo(false)
    {
    }

    QString serialNumber; // at most 16 characters are written
    QString description;  // at most 63 characters are written
    bool selfPowered;
    unsigned short maxPower; // mA
    bool alternatePinSet;    // FT-X only
    bool cbus3AsIo;          // FT232R only
};
