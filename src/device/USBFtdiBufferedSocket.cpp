/*
 * Turns a channel that delivers fixed-size blocks into one that can be read in pieces of any
 * length. After open() and setBlockSize(), both the buffer read and bytesAvailable() request a new
 * block when m_remaining is 0, and reading counts it down. open() returns its failures as a
 * DeviceResult, while the buffer read and the block request throw one. The QByteArray reads and
 * the CBUS calls are unsupported and assert.
 */
#include "device/USBFtdiBufferedSocket.h"

#include "device/DeviceSerialNumber.h"
#include "ftdi/FtdiBackend.h"
#include "device/USBFtdiSettings.h"
#include "device/USBFtdiSocket.h"

#include <QThread>

namespace {
const int kTimeoutMs = 200;
}

USBFtdiBufferedSocket::USBFtdiBufferedSocket(int deviceIndex)
    : USBFtdiSocketBase(deviceIndex), m_blockSize(0), m_remaining(0)
{
}

DeviceISocketPtr USBFtdiBufferedSocket::clone() const
{
    return DeviceISocketPtr(new USBFtdiBufferedSocket(*this));
}

DeviceResult USBFtdiBufferedSocket::open(int)
{
    if (handle())
        return DeviceResult::error(QStringLiteral("Device already open"));

    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    Ftdi::Handle h = nullptr;
    QString detail;
    Ftdi::Status s = ftdi->open(deviceIndex(), &h, &detail);
    if (s != Ftdi::Ok)
        return USBFtdiSocket::resultOf(s, detail);

    // No block is outstanding on a fresh connection; a count left from an earlier one would make
    // the next read wait for bytes nobody requested.
    m_remaining = 0;

    quint32 chipType = Ftdi::ChipUnknown;
    if ((s = ftdi->getDeviceInfo(h, &chipType, nullptr, nullptr, nullptr)) != Ftdi::Ok) {
        ftdi->close(h);
        return USBFtdiSocket::resultOf(s);
    }
    Q_ASSERT_X(chipType == Ftdi::Chip2232H, "USBFtdiBufferedSocket::open",
               "chipType == Ftdi::Chip2232H");

    setThreadPriority(QThread::TimeCriticalPriority);

    const DeviceSerialNumber serial(USBFtdiSocket::readEepromSerialNumber(h, Ftdi::Chip2232H));
    if (chipType != Ftdi::Chip2232H || !serial.valid) {
        ftdi->close(h);
        return DeviceResult::error(QStringLiteral("Unknown USB serial number"));
    }

    const USBFtdiSettings& settings = USBFtdiSettings::instance();
    // The reset returns the pins to the mode set in the EEPROM. Each step runs only if the one
    // before succeeded, and the purge comes last to drop what arrived during set-up.
    s = ftdi->setBitMode(h, 0xFF, Ftdi::BitModeReset);
    if (s == Ftdi::Ok) {
        QThread::msleep(10);
        s = ftdi->setLatencyTimer(h, quint8(settings.latencyTimer));
    }
    if (s == Ftdi::Ok)
        s = ftdi->setUsbParameters(h, quint32(settings.usbInTransferSize), 0);
    if (s == Ftdi::Ok)
        s = ftdi->setFlowControl(h, Ftdi::FlowRtsCts, 0, 0);
    if (s == Ftdi::Ok)
        s = ftdi->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx);
    if (s != Ftdi::Ok) {
        ftdi->close(h);
        return USBFtdiSocket::resultOf(s);
    }

    // Stored only after every step succeeded, so a failed open leaves no handle behind and open()
    // can be called again.
    setHandle(h);
    return DeviceResult::fromFtStatus(Ftdi::Ok);
}

QByteArray USBFtdiBufferedSocket::read(int)
{
    Q_ASSERT_X(false, "USBFtdiBufferedSocket::read", "not supported by the block socket");
    return QByteArray();
}

void USBFtdiBufferedSocket::requestBlock()
{
    Q_ASSERT_X(m_blockSize > 0, "USBFtdiBufferedSocket", "m_blockSize > 0");
    if (m_blockSize <= 0)
        throw DeviceResult::error(QStringLiteral("No block size set"));
    writeByte('\0');
    m_remaining = m_blockSize;
}

// Fills buffer with exactly count bytes or throws. With a block size of 512, a read of 700 takes
// 512 from a first block and 188 from a second, leaving m_remaining at 324 for the next call.
void USBFtdiBufferedSocket::read(char* buffer, int count)
{
    if (!handle())
        throw DeviceResult::error(QStringLiteral("Device not open"));
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    int done = 0;
    while (done < count) {
        if (m_remaining == 0)
            requestBlock();
        const int chunk = qMin(count - done, m_remaining);
        quint32 got = 0;
        const Ftdi::Status s = ftdi->read(handle(), buffer + done, quint32(chunk), &got);
        if (s != Ftdi::Ok)
            throw DeviceResult::fromFtStatus(s);
        // The driver reports success with fewer bytes when its time-out runs out, so the short
        // count is what reveals it.
        if (got < quint32(chunk))
            throw DeviceResult::error(QStringLiteral("Reading data from device timed out"));
        m_remaining -= chunk;
        done += chunk;
    }
}

void USBFtdiBufferedSocket::readAvailable(QByteArray&, int)
{
    Q_ASSERT_X(false, "USBFtdiBufferedSocket::readAvailable", "not supported by the block socket");
}

// Asking can send: with the block used up, a request goes out first, because the instrument sends
// nothing unasked. The answer may still be 0 right after it.
int USBFtdiBufferedSocket::bytesAvailable()
{
    if (m_remaining == 0)
        requestBlock();
    return queuedBytes();
}

void USBFtdiBufferedSocket::prepareForHandshake()
{
    setTimeouts(kTimeoutMs);
}

void USBFtdiBufferedSocket::prepareForPackets()
{
    setTimeouts(kTimeoutMs);
}

// Takes effect with the next request; a block already under way is counted out at the old size.
void USBFtdiBufferedSocket::setBlockSize(int size)
{
    m_blockSize = size;
}

DeviceResult USBFtdiBufferedSocket::configureCbusOutputs()
{
    Q_ASSERT_X(false, "USBFtdiBufferedSocket::configureCbusOutputs", "not supported");
    return DeviceResult();
}

DeviceResult USBFtdiBufferedSocket::configureCbusCharger()
{
    Q_ASSERT_X(false, "USBFtdiBufferedSocket::configureCbusCharger", "not supported");
    return DeviceResult();
}

void USBFtdiBufferedSocket::settleAndPurge()
{
    // The device runs this on every socket; the block channel has nothing to settle.
}

DeviceResult USBFtdiBufferedSocket::setCbusPin(bool, bool)
{
    Q_ASSERT_X(false, "USBFtdiBufferedSocket::setCbusPin", "not supported");
    return DeviceResult();
}
