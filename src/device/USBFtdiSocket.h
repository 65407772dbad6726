#pragma once

#include "DeviceISocket.h"
#include "DeviceSerialNumber.h"
#include "FtdiTypes.h"

// The socket of one channel of an FTDI chip: the only channel of an FT232R, FT232H or FT-X,
// and channel B (the command UART) of an FT2232H. Opening reads the instrument's serial number
// from the chip's EEPROM and sets the link up by chip type and serial-number class letter.
class USBFtdiSocket : public DeviceISocket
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
    DeviceResult close() override;
    void cyclePortAndClose() override;
    void setThreadPriority(int priority) override;
    int threadPriority() const override;
    int deviceIndex() const override;
    bool isOpen() const override;
    DeviceSocketStatus status() override;
    int purge() override;
    void writeByte(char byte) override;
    int write(const QByteArray& data) override;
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
    // Closes the handle held by the socket and forgets it, then returns result.
    DeviceResult failAndClose(const DeviceResult& result);

    int m_flags;
    int m_deviceIndex;
    Ftdi::Handle m_handle;
    int m_threadPriority;
    int m_baudRate;
};
