/*
 * Gives the EEPROM records known starting values, since their plain integer members would
 * otherwise be indeterminate; the byte strings start empty by themselves. ProgramData::defaults()
 * starts from the zeroed block and then overrides a few fields.
 */
#include "ftdi/FtdiTypes.h"

#include <cstring>

namespace Ftdi {

ProgramData::ProgramData()
{
    signature1 = 0;
    signature2 = 0;
    version = 0;
    vendorId = 0;
    productId = 0;
    maxPower = 0;
    pnp = 0;
    selfPowered = 0;
    remoteWakeup = 0;
    usbVersionEnable = 0;
    usbVersion = 0;
    pullDownEnableR = serNumEnableR = rIsD2XX = 0;
    std::memset(cbusR, 0, sizeof(cbusR));
    pullDownEnableH = serNumEnableH = 0;
    acSlowSlewH = acDriveCurrentH = adSlowSlewH = adDriveCurrentH = 0;
    std::memset(cbusH, 0, sizeof(cbusH));
    isFifoH = isFifoTarH = isFastSerH = isFT1248H = isVCPH = powerSaveEnableH = 0;
    pullDownEnable7 = serNumEnable7 = 0;
    alSlowSlew = alDriveCurrent = ahSlowSlew = ahDriveCurrent = 0;
    blSlowSlew = blDriveCurrent = bhSlowSlew = bhDriveCurrent = 0;
    ifaIsFifo7 = ifaIsFifoTar7 = ifaIsFastSer7 = aIsVCP7 = 0;
    ifbIsFifo7 = ifbIsFifoTar7 = ifbIsFastSer7 = bIsVCP7 = 0;
    powerSaveEnable = 0;
}

ProgramData ProgramData::defaults(quint32 version)
{
    // The description and serial number are not set below, so they stay empty.
    ProgramData d;
    d.signature1 = 0x00000000u;
    d.signature2 = 0xFFFFFFFFu;
    d.version = version;
    // Together with the product this makes USB id 0x04036001 (UsbId232R), whichever version is
    // passed.
    d.vendorId = 0x0403;
    d.productId = 0x6001;
    d.manufacturer = "FTDI";
    d.manufacturerId = "FT";
    d.maxPower = 500;
    d.pnp = 1;
    return d;
}

XEeprom::XEeprom()
{
    // Not 0, which would mean ChipBM: LibFtdiBackend::eepromRead() answers InvalidParameter unless
    // the caller's record says ChipX.
    deviceType = ChipX;
    vendorId = 0;
    productId = 0;
    serNumEnable = 0;
    maxPower = 0;
    selfPowered = 0;
    remoteWakeup = 0;
    pullDownEnable = 0;
    std::memset(cbus, 0, sizeof(cbus));
    batteryChargeEnable = 0;
    forcePowerEnable = 0;
    deactivateSleep = 0;
    driverType = 0;
}

} // namespace Ftdi
