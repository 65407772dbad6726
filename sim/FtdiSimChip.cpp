/*
 * Builds descriptions of simulated chips by value, filling the channel list and the EEPROM images
 * from the same strings so that they agree. The two-channel form starts from the single-channel
 * one and then adjusts it, so a change to the common defaults reaches both.
 */
#include "sim/FtdiSimChip.h"

FtdiSimChip::FtdiSimChip()
    : chipType(Ftdi::Chip232R), usbId(Ftdi::UsbId232R), locationId(0), eepromBlank(false)
{
}

FtdiSimChip FtdiSimChip::singleChannel(unsigned chipType, const QString& serialNumber,
                                       const QString& description,
                                       const FtdiDeviceModelPtr& model)
{
    FtdiSimChip chip;
    chip.chipType = chipType;
    // A type not listed here gets the FT232R's USB id.
    switch (chipType) {
    case Ftdi::Chip232H: chip.usbId = Ftdi::UsbId232H; break;
    case Ftdi::ChipX: chip.usbId = Ftdi::UsbIdX; break;
    case Ftdi::Chip2232H: chip.usbId = Ftdi::UsbId2232H; break;
    default: chip.usbId = Ftdi::UsbId232R; break;
    }
    Channel channel;
    channel.serialNumber = serialNumber;
    channel.description = description;
    channel.model = model;
    chip.channels.append(channel);

    // FT-X keeps the FT232R version here; its own block is xEeprom, which is filled below whatever
    // the type.
    quint32 version = Ftdi::ProgramDataFor232R;
    if (chipType == Ftdi::Chip232H)
        version = Ftdi::ProgramDataFor232H;
    else if (chipType == Ftdi::Chip2232H)
        version = Ftdi::ProgramDataFor2232H;
    chip.eeprom = Ftdi::ProgramData::defaults(version);
    chip.eeprom.serialNumber = serialNumber.toLatin1();
    chip.eeprom.description = description.toLatin1();
    chip.xEeprom.vendorId = 0x0403;
    chip.xEeprom.productId = 0x6015;
    chip.xEeprom.manufacturer = "FTDI";
    chip.xEeprom.manufacturerId = "FT";
    chip.xEeprom.serialNumber = serialNumber.toLatin1();
    chip.xEeprom.description = description.toLatin1();
    return chip;
}

FtdiSimChip FtdiSimChip::twoChannel(const QString& serialNumber, const QString& description,
                                    const FtdiDeviceModelPtr& modelA,
                                    const FtdiDeviceModelPtr& modelB)
{
    // The EEPROM takes the strings without a suffix in this call. With serial number FT1 it keeps
    // FT1, while the channels become FT1A and FT1B.
    FtdiSimChip chip = singleChannel(Ftdi::Chip2232H, serialNumber, description, modelA);
    chip.channels[0].serialNumber = serialNumber + QLatin1Char('A');
    chip.channels[0].description = description + QLatin1String(" A");
    Channel b;
    b.serialNumber = serialNumber + QLatin1Char('B');
    b.description = description + QLatin1String(" B");
    b.model = modelB;
    chip.channels.append(b);
    chip.eeprom.productId = 0x6010;
    return chip;
}
