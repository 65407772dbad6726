/*
 * Converts a run setup between its three properties and a four-byte block: run code, count with
 * the low byte first, flag.
 */
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

Tarsil_Mod_DriverSampling::Tarsil_Mod_DriverSampling()
{
    setDefaults();
}

void Tarsil_Mod_DriverSampling::setDefaults()
{
    setValue(RunCode, 0);
    setValue(Count, 1000);
    setValue(Flag, false);
}

Tarsil_Mod_DriverSampling::Tarsil_Mod_DriverSampling(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 4")) {
        setDefaults();
        return;
    }
    setValue(RunCode, int(quint8(data.at(0))));
    setValue(Count, readUInt16LE(data, 1));
    // Any non-zero byte counts as true.
    setValue(Flag, data.at(3) != 0);
}

QByteArray Tarsil_Mod_DriverSampling::toRawData() const
{
    // Must keep the order the constructor reads: the defaults 0, 1000 and false give 00 E8 03 00.
    QByteArray data;
    data.append(char(variantToInt(value(RunCode))));
    appendUInt16LE(data, variantToInt(value(Count)));
    data.append(char(variantToInt(value(Flag))));
    return data;
}
