#pragma once

#include "device/USBFtdiSocketBase.h"

// The socket of channel A of an FT2232H instrument. The channel runs as a FIFO on which the
// instrument sends its data in blocks on request: the host writes one byte 0x00 and then reads
// exactly one block of m_blockSize bytes. The socket issues these block requests itself
// whenever the current block has been used up.
class USBFtdiBufferedSocket : public USBFtdiSocketBase
{
public:
    explicit USBFtdiBufferedSocket(int deviceIndex);

    // Bytes of the current block not yet read.
    int remaining() const { return m_remaining; }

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

private:
    void requestBlock();

    int m_blockSize;
    int m_remaining;
};
