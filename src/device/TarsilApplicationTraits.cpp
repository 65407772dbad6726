/*
 * Looks instruments up by product code and variant, and compares their firmware with the version
 * the table requires. The serial number overloads turn an invalid serial away and pass the rest to
 * the product id overloads. The table is filled by isSupported(), which the firmware check
 * therefore calls before it reads a row.
 */
#include "device/TarsilApplicationTraits.h"

#include <QMap>

namespace {
// product code -> (variant -> required firmware version); filled on first use.
typedef QMap<int, QMap<int, int>> SupportTable;

SupportTable& table()
{
    static SupportTable rows;
    return rows;
}

void fillTable()
{
    SupportTable& t = table();
    // Rows already present mean an earlier lookup filled the table.
    if (!t.isEmpty())
        return;
    t[4][1] = 1;
    t[8][1] = 3;
    t[15][1] = 1;
    t[17][1] = 3;
    t[19][1] = 1;
    t[25][1] = 1;
    t[28][1] = 1;
    t[40][1] = 1;
    t[39][1] = 1;
    t[46][1] = 1;
}
}

int TarsilApplicationTraits::isSupported(const DeviceSerialNumber& serial)
{
    if (!serial.valid)
        return NotSupported;
    return isSupported(DeviceProductId(serial.productCode, serial.variant));
}

int TarsilApplicationTraits::isSupported(const DeviceProductId& id)
{
    fillTable();
    const SupportTable& t = table();
    // constFind() adds no row for an unknown product, as operator[] on a changeable map would.
    const auto product = t.constFind(id.productCode);
    if (product != t.constEnd() && product->contains(id.variant))
        return Supported;
    return NotSupported;
}

int TarsilApplicationTraits::checkFirmware(const DeviceSerialNumber& serial, int version)
{
    if (!serial.valid)
        return NotSupported;
    return checkFirmware(DeviceProductId(serial.productCode, serial.variant), version);
}

int TarsilApplicationTraits::checkFirmware(const DeviceProductId& id, int version)
{
    if (isSupported(id) == NotSupported)
        return NotSupported;
    // Both keys exist by now, so value() cannot fall back to 0.
    const int required = table().value(id.productCode).value(id.variant);
    // Product 8, variant 1 requires 3: version 2 is older, 4 newer, and only 3 is supported.
    if (version < required)
        return OlderFirmware;
    if (version > required)
        return NewerFirmware;
    return Supported;
}
