/*
 * Turns the EEPROM content of an open chip into the caller's structures. Both public reads go
 * through readCommon(), which has libftdi read the image into the context, copies it out to parse
 * the strings here, then has libftdi decode it and asks for the numeric fields one by one. The
 * caller's structure is replaced only when the status is Ok.
 */
#include "ftdi/LibFtdiEeprom.h"

#include <ftdi.h>

#include <algorithm>

namespace {

// A string of the EEPROM image: a pointer and a length at `at` and at + 1, pointing at a USB
// string descriptor. An absent or damaged string reads as empty (libftdi's own copy of such a
// string is a null pointer).
QByteArray eepromString(const unsigned char* image, int size, int at)
{
    const int length = image[at + 1];
    // The mask keeps the pointer inside an image whose size is a power of two: with size 128, a
    // pointer of 0x9A gives offset 26. A length of 10 then covers 2 header bytes and 4 characters,
    // at 28, 30, 32 and 34.
    const int offset = image[at] & (size - 1);
    // The length tests must come first: once they pass, offset + 1 lies inside the image.
    if (length < 2 || offset + length > size || image[offset + 1] != 0x03)
        return QByteArray();
    QByteArray text;
    for (int i = offset + 2; i + 1 < offset + length; i += 2)
        text += image[i + 1] == 0 ? char(image[i]) : '?';
    return text;
}

} // namespace

Ftdi::Status LibFtdiEeprom::readCommon(ftdi_context* context, QByteArray* manufacturer,
                                       QByteArray* description, QByteArray* serialNumber,
                                       quint16* vendorId, quint16* productId, quint16* maxPower,
                                       quint16* selfPowered, quint16* remoteWakeup)
{
    if (ftdi_read_eeprom(context) < 0)
        return Ftdi::EepromReadFailed;
    // The largest image libftdi reads (a 93C56-sized EEPROM).
    unsigned char raw[256];
    if (ftdi_get_eeprom_buf(context, raw, sizeof(raw)) != 0)
        return Ftdi::EepromReadFailed;
    bool blank = true;
    // Checked before the decode so that an erased EEPROM gets its own status; one byte other than
    // 0xFF is enough to go on.
    for (unsigned char b : raw)
        blank = blank && b == 0xFF;
    if (blank)
        return Ftdi::EepromNotProgrammed;
    if (ftdi_eeprom_decode(context, 0) < 0)
        return Ftdi::EepromReadFailed;
    int size = 0;
    if (ftdi_get_eeprom_value(context, CHIP_SIZE, &size) != 0 || size <= 0)
        size = 128;
    size = std::min(size, int(sizeof(raw)));
    *manufacturer = eepromString(raw, size, 0x0E);
    *description = eepromString(raw, size, 0x10);
    *serialNumber = eepromString(raw, size, 0x12);
    // Shared by the queries below, so it is copied only after a successful one; a failed query
    // leaves the caller's field as it was.
    int value = 0;
    if (ftdi_get_eeprom_value(context, VENDOR_ID, &value) == 0)
        *vendorId = quint16(value);
    if (ftdi_get_eeprom_value(context, PRODUCT_ID, &value) == 0)
        *productId = quint16(value);
    if (ftdi_get_eeprom_value(context, MAX_POWER, &value) == 0)
        *maxPower = quint16(value);
    if (ftdi_get_eeprom_value(context, SELF_POWERED, &value) == 0)
        *selfPowered = quint16(value);
    if (ftdi_get_eeprom_value(context, REMOTE_WAKEUP, &value) == 0)
        *remoteWakeup = quint16(value);
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiEeprom::read(ftdi_context* context, Ftdi::ProgramData* data)
{
    // A field libftdi cannot supply keeps its default for the version the caller set.
    Ftdi::ProgramData d = Ftdi::ProgramData::defaults(data->version);
    const Ftdi::Status status =
        readCommon(context, &d.manufacturer, &d.description, &d.serialNumber, &d.vendorId,
                   &d.productId, &d.maxPower, &d.selfPowered, &d.remoteWakeup);
    if (status == Ftdi::Ok)
        *data = d;
    return status;
}

Ftdi::Status LibFtdiEeprom::readX(ftdi_context* context, Ftdi::XEeprom* data)
{
    Ftdi::XEeprom d;
    quint16 selfPowered = 0, remoteWakeup = 0;
    const Ftdi::Status status =
        readCommon(context, &d.manufacturer, &d.description, &d.serialNumber, &d.vendorId,
                   &d.productId, &d.maxPower, &selfPowered, &remoteWakeup);
    if (status != Ftdi::Ok)
        return status;
    d.selfPowered = quint8(selfPowered);
    d.remoteWakeup = quint8(remoteWakeup);
    int value = 0;
    // Relies on libftdi numbering CBUS_FUNCTION_0 to CBUS_FUNCTION_6 consecutively.
    for (int i = 0; i < 7; ++i) {
        if (ftdi_get_eeprom_value(context, ftdi_eeprom_value(CBUS_FUNCTION_0 + i), &value) == 0)
            d.cbus[i] = quint8(value);
    }
    if (ftdi_get_eeprom_value(context, SUSPEND_PULL_DOWNS, &value) == 0)
        d.pullDownEnable = quint8(value);
    if (ftdi_get_eeprom_value(context, USE_SERIAL, &value) == 0)
        d.serNumEnable = quint8(value);
    *data = d;
    return Ftdi::Ok;
}
