#pragma once

#include "ftdi/FtdiTypes.h"

#include <QByteArray>

struct ftdi_context;

// Reading an open chip's EEPROM through libftdi and decoding it into the vendor library's
// structures. Writing is not offered on real hardware.
class LibFtdiEeprom
{
public:
    // The fields every chip family has (FT232R, FT2232H, ...); data->version is kept.
    static Ftdi::Status read(ftdi_context* context, Ftdi::ProgramData* data);
    // An FT-X chip's EEPROM: the common fields and the FT-X ones (CBUS functions, ...).
    static Ftdi::Status readX(ftdi_context* context, Ftdi::XEeprom* data);

private:
    // Reads and decodes the chip's EEPROM; fills the strings and the common fields.
    static Ftdi::Status readCommon(ftdi_context* context, QByteArray* manufacturer,
                                   QByteArray* description, QByteArray* serialNumber,
                                   quint16* vendorId, quint16* productId, quint16* maxPower,
                                   quint16* selfPowered, quint16* remoteWakeup);
};
