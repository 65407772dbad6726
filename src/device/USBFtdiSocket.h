#pragma once

#include "device/DeviceSerialNumber.h"
#include "device/USBFtdiCbus.h"
#include "ftdi/FtdiTypes.h"
#include "device/USBFtdiSocketBase.h"

// The socket of one channel of an FTDI chip: the only channel of an FT232R, FT232H or FT-X,
// and channel B (the command UART) of an FT2232H. Opening reads the instrument's serial number
// from the chip's EEPROM and sets the link up by chip type and serial-number class letter.
class USBFtdiSocket : public USBFtdiSocketBase
{
public:
    enum Flag {
        FlagChannelB = 0x0001 // channel B of an FT2232H
    };

    explicit USBFtdiSocket(int deviceIndex);

    // Sets (on) or clears the bits of a 16-bit mask.
    void setFlags(int mask, bool on);
    int flags() const { return m_flags; }

    DeviceISocketPtr clone() const override;
    DeviceResult open(int baudRate) override;
    QByteArray read(int count) override;
    void read(char* buffer, int count) override;
    void readAvailable(QByteArray& buffer, int maxSize) override;
    int bytesAvailable() override;
    void prepareForHandshake() override;
    void prepareForPackets() override;
    void setBlockSize(int size) override;
    DeviceResult configureCbusOutputs() override;
    DeviceResult configureCbusCharger() override;
    void settleAndPurge() override;
    DeviceResult setCbusPin(bool enable, bool high) override;

    // The instrument's serial number as the chip's EEPROM holds it (empty when it cannot be
    // read). Shared with the FT2232H channel-A socket.
    static QString readEepromSerialNumber(Ftdi::Handle handle, unsigned chipType);
    // The result of a failed driver call, with the backend's explanation when it gave one.
    static DeviceResult resultOf(Ftdi::Status status, const QString& detail = QString());

private:
    // Configures the link of a freshly opened handle; returns the status of the failing step.
    Ftdi::Status setUpLink(Ftdi::Handle handle, unsigned chipType, const DeviceSerialNumber& serial,
                           int baudRate);
    // On an FT-X: reads the EEPROM, sets the functions of CBUS pins 0 to 3, the battery-charger
    // detection and the sleep disable, and programs it back. Another chip gives "not supported";
    // a failing driver call closes the socket and gives the driver's result. where names the
    // caller in the chip-type assertion.
    DeviceResult programXEeprom(const char* where, const USBFtdiCbus::XPinSet& cbus, bool batteryCharge);
    // Closes the handle held by the socket and forgets it, then returns result.
    DeviceResult failAndClose(const DeviceResult& result);

    int m_flags;
    int m_baudRate;
};
