#pragma once

#include "sim/FtdiDeviceModel.h"
#include "ftdi/FtdiTypes.h"

#include <QString>
#include <QVector>

// The description of a simulated FTDI chip to plug into the simulated bus: chip type, USB id,
// location id, its channels (serial number, description and device model of each) and its
// EEPROM image.
class FtdiSimChip
{
public:
    struct Channel
    {
        QString serialNumber; // as the device list shows it
        QString description;  // as the device list shows it
        FtdiDeviceModelPtr model; // may be null: written bytes are then dropped
    };

    FtdiSimChip();

    // A single-channel chip (FT232R, FT232H, FT-X or any other type). Its EEPROM holds the
    // same serial number and description.
    static FtdiSimChip singleChannel(unsigned chipType, const QString& serialNumber,
                                     const QString& description, const FtdiDeviceModelPtr& model);
    // A two-channel FT2232H whose EEPROM holds serialNumber and description: the device list
    // shows channel A as serialNumber + "A" / description + " A" and channel B as
    // serialNumber + "B" / description + " B".
    static FtdiSimChip twoChannel(const QString& serialNumber, const QString& description,
                                  const FtdiDeviceModelPtr& modelA,
                                  const FtdiDeviceModelPtr& modelB);

    unsigned chipType;
    quint32 usbId;
    // Location id of the chip with the low 4 bits 0; 0 lets the bus choose a free one. A
    // single-channel chip's channel reports it unchanged, the channels of a two-channel chip
    // report it + 1 and + 2.
    quint32 locationId;
    QVector<Channel> channels;

    // EEPROM image: program-data block (FT232R, FT232H, FT2232H) or FT-X block.
    bool eepromBlank;
    Ftdi::ProgramData eeprom;
    Ftdi::XEeprom xEeprom;
};
