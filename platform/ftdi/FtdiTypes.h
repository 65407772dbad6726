#pragma once

// Our own D2XX-shaped FTDI interface: status codes, chip types, flags and the records that
// pass through the calls of FtdiBackend. Names are ours; values are those the instruments'
// link set-up and the device list rely on.

#include <QByteArray>
#include <QtGlobal>

namespace Ftdi {

// Status of every call; 0 is success.
typedef unsigned Status;
enum StatusCode : unsigned {
    Ok = 0,
    InvalidHandle = 1,
    DeviceNotFound = 2,
    DeviceNotOpened = 3,
    IoError = 4,
    InsufficientResources = 5,
    InvalidParameter = 6,
    InvalidBaudRate = 7,
    DeviceNotOpenedForErase = 8,
    DeviceNotOpenedForWrite = 9,
    FailedToWriteDevice = 10,
    EepromReadFailed = 11,
    EepromWriteFailed = 12,
    EepromEraseFailed = 13,
    EepromNotPresent = 14,
    EepromNotProgrammed = 15,
    InvalidArgs = 16,
    NotSupported = 17,
    OtherError = 18,
    // Ours, beyond the vendor's codes: the channel's USB transfers kept failing while the chip
    // stayed on the bus (unlike DeviceNotFound, which says it left).
    LinkFailed = 0x100
};

// Chip types as the device list and getDeviceInfo report them.
enum ChipType : unsigned {
    ChipBM = 0,
    ChipAM = 1,
    Chip100AX = 2,
    ChipUnknown = 3,
    Chip2232C = 4,
    Chip232R = 5,
    Chip2232H = 6,
    Chip4232H = 7,
    Chip232H = 8,
    ChipX = 9
};

// USB ids (vendor in the high 16 bits, product in the low 16 bits).
enum UsbId : quint32 {
    UsbIdVendorMask = 0xFFFF0000u,
    UsbId232R = 0x04036001u,
    UsbId2232H = 0x04036010u,
    UsbId232H = 0x04036014u,
    UsbIdX = 0x04036015u
};

enum PurgeMask : unsigned { PurgeRx = 1, PurgeTx = 2 };
enum FlowControl : unsigned { FlowNone = 0x0000, FlowRtsCts = 0x0100 };
enum WordLength : unsigned { Bits8 = 8 };
enum StopBits : unsigned { StopBits1 = 0 };
enum Parity : unsigned { ParityNone = 0, ParityEven = 2 };
enum BitMode : unsigned { BitModeReset = 0x00, BitModeCbusBitBang = 0x20, BitModeSyncFifo = 0x40 };

// Structure versions of the program-data block per chip.
enum ProgramDataVersion : unsigned { ProgramDataFor232R = 2, ProgramDataFor2232H = 3, ProgramDataFor232H = 5 };

// An open channel. Opaque; only the backend that made it knows what it points to.
typedef void* Handle;

// One entry of the device list: one channel of one chip.
struct DeviceListNode
{
    quint32 flags;        // bit 0: opened by someone
    quint32 type;         // ChipType
    quint32 id;           // USB id
    quint32 locId;        // location id; the two channels of one chip differ in the low 4 bits
    char serialNumber[16]; // zero-terminated
    char description[64];  // zero-terminated
    Handle handle;
};

// The EEPROM program-data block of the FT232R, FT232H and FT2232H (the field set this
// program reads and writes). Strings are held as bytes without the terminating zero.
struct ProgramData
{
    ProgramData();

    quint32 signature1;
    quint32 signature2;
    quint32 version; // ProgramDataVersion
    quint16 vendorId;
    quint16 productId;
    QByteArray manufacturer;
    QByteArray manufacturerId;
    QByteArray description;
    QByteArray serialNumber;
    quint16 maxPower; // mA
    quint16 pnp;
    quint16 selfPowered;
    quint16 remoteWakeup;
    quint8 usbVersionEnable;
    quint16 usbVersion;
    // FT232R
    quint8 pullDownEnableR;
    quint8 serNumEnableR;
    quint8 rIsD2XX;
    quint8 cbusR[5];
    // FT232H
    quint8 pullDownEnableH;
    quint8 serNumEnableH;
    quint8 acSlowSlewH;
    quint8 acDriveCurrentH;
    quint8 adSlowSlewH;
    quint8 adDriveCurrentH;
    quint8 cbusH[10];
    quint8 isFifoH;
    quint8 isFifoTarH;
    quint8 isFastSerH;
    quint8 isFT1248H;
    quint8 isVCPH;
    quint8 powerSaveEnableH;
    // FT2232H
    quint8 pullDownEnable7;
    quint8 serNumEnable7;
    quint8 alSlowSlew;
    quint8 alDriveCurrent;
    quint8 ahSlowSlew;
    quint8 ahDriveCurrent;
    quint8 blSlowSlew;
    quint8 blDriveCurrent;
    quint8 bhSlowSlew;
    quint8 bhDriveCurrent;
    quint8 ifaIsFifo7;
    quint8 ifaIsFifoTar7;
    quint8 ifaIsFastSer7;
    quint8 aIsVCP7;
    quint8 ifbIsFifo7;
    quint8 ifbIsFifoTar7;
    quint8 ifbIsFastSer7;
    quint8 bIsVCP7;
    quint8 powerSaveEnable;

    // The block a blank EEPROM is programmed from: signatures 0 and 0xFFFFFFFF, the given
    // structure version, vendor 0x0403, product 0x6001, "FTDI"/"FT", max power 500, PnP 1,
    // everything else 0.
    static ProgramData defaults(quint32 version);
};

// The FT-X EEPROM block (the field set this program reads and writes).
struct XEeprom
{
    XEeprom();

    quint32 deviceType; // header chip type: ChipX
    quint16 vendorId;
    quint16 productId;
    quint8 serNumEnable;
    quint16 maxPower;
    quint8 selfPowered;
    quint8 remoteWakeup;
    quint8 pullDownEnable;
    quint8 cbus[7];
    quint8 batteryChargeEnable; // battery-charger detection
    quint8 forcePowerEnable;
    quint8 deactivateSleep; // battery-charger sleep disable
    quint8 driverType;
    QByteArray manufacturer;
    QByteArray manufacturerId;
    QByteArray description;
    QByteArray serialNumber;
};

} // namespace Ftdi
