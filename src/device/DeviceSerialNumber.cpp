/*
 * Reads a serial number from left to right into fields, and turns the class fields back into their
 * letter. The fields get defaults first and valid is set last, so a caller has to look at valid
 * before it relies on the others.
 */
#include "device/DeviceSerialNumber.h"

DeviceSerialNumber::DeviceSerialNumber()
    : valid(false), anyUnit(false), linkType(0), flowMode(0), uartOnFifoChip(false),
      productCode(0), variant(0), unitNumber(0)
{
}

DeviceSerialNumber::DeviceSerialNumber(const QString& text) : DeviceSerialNumber()
{
    // Checked first, so that the fixed positions read below exist: 9 characters without a unit
    // number, 13 with one.
    if (text.length() != 9 && text.length() != 13)
        return;
    const QString lower = text.toLower();
    if (!lower.startsWith(QLatin1String("zk")))
        return;

    switch (lower.at(2).unicode()) {
    case 'a': flowMode = 0; break;
    case 'b': flowMode = 1; break;
    case 'c': flowMode = 1; uartOnFifoChip = true; break;
    case 'd': flowMode = 2; break;
    default: return;
    }

    switch (lower.at(3).unicode()) {
    case 'h': linkType = 0; break;
    case 'p': linkType = 1; break;
    case 'n': linkType = 2; break;
    default: return;
    }

    // Base 10 takes leading zeros as plain digits: "039" gives 39.
    bool ok = false;
    productCode = text.mid(4, 3).toInt(&ok, 10);
    if (!ok)
        return;
    variant = text.mid(7, 2).toInt(&ok, 10);
    if (!ok)
        return;

    if (text.length() == 13) {
        const QString unit = text.mid(9, 4);
        if (unit.compare(QLatin1String("xxxx"), Qt::CaseInsensitive) == 0) {
            anyUnit = true;
        } else {
            unitNumber = unit.toInt(&ok, 10);
            if (!ok)
                return;
        }
    }
    valid = true;
}

char DeviceSerialNumber::classLetter() const
{
    switch (flowMode) {
    case 0: return 'a';
    // Classes b and c share flowMode 1; only the flag tells them apart.
    case 1: return uartOnFifoChip ? 'c' : 'b';
    default: return 'd';
    }
}
