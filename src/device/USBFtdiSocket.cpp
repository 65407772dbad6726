/*
 * Drives one FTDI channel as a byte stream: it opens the chip, picks the link settings from chip
 * type and serial-number class, reads, and reprograms the CBUS pins of an FT-X. open() works on a
 * local handle and hands it to the base class only after the last step has succeeded, so a failed
 * open leaves the socket closed. The read methods report failure by throwing a DeviceResult, while
 * opening and the CBUS methods return one. The CBUS methods work on the handle that open() stored,
 * and a driver error they return leaves the socket closed.
 */
#include "device/USBFtdiSocket.h"

#include "device/DeviceProtocolSettings.h"
#include "device/USBFtdiCbus.h"
#include "ftdi/FtdiBackend.h"

#include <QThread>

namespace {
const int kLatencyMs = 2;
const quint32 kUartInTransfer = 8192;
const quint32 kUartOutTransfer = 256;
const quint32 kFifoTransfer = 65536;
// Size of the stack buffer in read(int), which accepts only smaller counts: 4095 is the largest
// request.
const int kMaxSingleRead = 4096;
// Limit for one readAvailable() call: with 25000 bytes queued and room for them, a call takes
// 10000 and leaves 15000 in the driver's queue.
const int kMaxReadAvailable = 10000;

DeviceResult notOpen()
{
    return DeviceResult::error(QStringLiteral("Device not open"));
}

DeviceResult timedOut()
{
    return DeviceResult::error(QStringLiteral("Communication timed out"));
}

// Bytes up to the first zero, as ASCII.
QString asciiString(const QByteArray& bytes)
{
    // indexOf gives -1 when there is no zero byte, and then the whole array is the text.
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}
}

USBFtdiSocket::USBFtdiSocket(int deviceIndex)
    : USBFtdiSocketBase(deviceIndex), m_flags(0), m_baudRate(0)
{
}

void USBFtdiSocket::setFlags(int mask, bool on)
{
    // Bits above the low 16 are dropped, so a mask of 0x10001 changes only bit 0x0001.
    mask &= 0xFFFF;
    if (on)
        m_flags |= mask;
    else
        m_flags &= ~mask;
}

DeviceISocketPtr USBFtdiSocket::clone() const
{
    // The copy holds the same driver handle, flags and baud rate. Closing one object does not
    // clear the handle stored in the other.
    return DeviceISocketPtr(new USBFtdiSocket(*this));
}

DeviceResult USBFtdiSocket::resultOf(Ftdi::Status status, const QString& detail)
{
    // The detail is added to the message only on failure; the driver status still travels in the
    // result as its code.
    DeviceResult result = DeviceResult::fromFtStatus(status);
    if (status != Ftdi::Ok && !detail.isEmpty())
        result = DeviceResult(result.message() + QStringLiteral(": ") + detail,
                              DeviceResult::Error, DeviceResult::SourceUsbDriver, status);
    return result;
}

QString USBFtdiSocket::readEepromSerialNumber(Ftdi::Handle handle, unsigned chipType)
{
    // The chip type decides the driver call: the older program-data structure for the 232R, 2232H
    // and 232H, the typed EEPROM structure for the FT-X. A failed read and any other chip type
    // both give a null string.
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    if (chipType == Ftdi::Chip232R || chipType == Ftdi::Chip2232H || chipType == Ftdi::Chip232H) {
        Ftdi::ProgramData data;
        // The D2XX read call expects these two signatures and a structure version that matches the
        // chip; they must be set before the call.
        data.signature1 = 0x00000000u;
        data.signature2 = 0xFFFFFFFFu;
        data.version = chipType == Ftdi::Chip232R    ? Ftdi::ProgramDataFor232R
                       : chipType == Ftdi::Chip2232H ? Ftdi::ProgramDataFor2232H
                                                     : Ftdi::ProgramDataFor232H;
        if (ftdi->eeRead(handle, &data) != Ftdi::Ok)
            return QString();
        return asciiString(data.serialNumber);
    }
    if (chipType == Ftdi::ChipX) {
        Ftdi::XEeprom data;
        // The device type has to be filled in before reading, because it tells the driver which
        // EEPROM layout to use.
        data.deviceType = Ftdi::ChipX;
        if (ftdi->eepromRead(handle, &data) != Ftdi::Ok)
            return QString();
        return asciiString(data.serialNumber);
    }
    return QString();
}

DeviceResult USBFtdiSocket::open(int baudRate)
{
    // Opening twice is refused, since a second handle would overwrite the stored one and the first
    // could no longer be closed.
    if (handle())
        return DeviceResult::error(QStringLiteral("Device already open"));

    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    Ftdi::Handle handle = nullptr;
    QString detail;
    Ftdi::Status status = ftdi->open(deviceIndex(), &handle, &detail);
    if (status != Ftdi::Ok)
        return resultOf(status, detail);

    // Kept because configureCbusOutputs() reopens the chip and sets the same rate again.
    m_baudRate = baudRate;

    quint32 chipType = Ftdi::ChipUnknown;
    status = ftdi->getDeviceInfo(handle, &chipType, nullptr, nullptr, nullptr);
    if (status != Ftdi::Ok) {
        // The handle is still local here, and close() knows only the stored one, so each failing
        // path must close it directly.
        ftdi->close(handle);
        return resultOf(status);
    }

    // This only records the wanted priority in the base class; no thread is changed here.
    if (chipType == Ftdi::Chip232H)
        setThreadPriority(QThread::TimeCriticalPriority);
    const DeviceSerialNumber serial(readEepromSerialNumber(handle, chipType));
    // The class letter of the serial number selects the link settings, so set-up does not start
    // without a valid one.
    if (!serial.valid) {
        ftdi->close(handle);
        return DeviceResult::error(QStringLiteral("Unknown USB serial number"));
    }

    // The purge runs only when the set-up succeeded, so status afterwards holds the first failure
    // of either step.
    status = setUpLink(handle, chipType, serial, baudRate);
    if (status == Ftdi::Ok)
        status = ftdi->purge(handle, Ftdi::PurgeRx | Ftdi::PurgeTx);
    if (status != Ftdi::Ok) {
        ftdi->close(handle);
        return resultOf(status);
    }

    // From here on the socket owns the handle, and close() releases it.
    setHandle(handle);
    return DeviceResult::fromFtStatus(Ftdi::Ok);
}

Ftdi::Status USBFtdiSocket::setUpLink(Ftdi::Handle h, unsigned chipType,
                                      const DeviceSerialNumber& serial, int baudRate)
{
    // Each case stops at the first failing driver call and returns its status. The handle stays
    // open then; open() closes it.
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    const char letter = serial.classLetter();
    Ftdi::Status s = Ftdi::Ok;

    switch (chipType) {
    case Ftdi::Chip232H:
        // Class 'c' skips both mode changes and so is not put into synchronous FIFO mode; the
        // settings below apply to it too. The baud rate is not used for this chip.
        if (letter != 'c') {
            if ((s = ftdi->setBitMode(h, 0xFF, Ftdi::BitModeReset)) != Ftdi::Ok)
                return s;
            // Each mode change is given 10 ms before the next driver call.
            QThread::msleep(10);
            if ((s = ftdi->setBitMode(h, 0xFF, Ftdi::BitModeSyncFifo)) != Ftdi::Ok)
                return s;
            QThread::msleep(10);
        }
        if ((s = ftdi->setLatencyTimer(h, kLatencyMs)) != Ftdi::Ok)
            return s;
        if ((s = ftdi->setUsbParameters(h, kFifoTransfer, kFifoTransfer)) != Ftdi::Ok)
            return s;
        return ftdi->setFlowControl(h, Ftdi::FlowRtsCts, 0, 0);

    case Ftdi::Chip2232H:
        if ((s = ftdi->setBitMode(h, 0xFF, Ftdi::BitModeReset)) != Ftdi::Ok)
            return s;
        QThread::msleep(10);
        if ((s = ftdi->setBaudRate(h, quint32(baudRate))) != Ftdi::Ok)
            return s;
        // Class 'd' keeps the flow control the driver has.
        if (letter != 'd') {
            // Class 'a' runs without handshake lines; the remaining letters use RTS/CTS.
            const quint16 flow = letter == 'a' ? Ftdi::FlowNone : Ftdi::FlowRtsCts;
            if ((s = ftdi->setFlowControl(h, flow, 0, 0)) != Ftdi::Ok)
                return s;
        }
        // With the start bit, even parity and one stop bit, a byte takes 11 bit times: 115200 baud
        // carries at most about 10472 bytes per second.
        if ((s = ftdi->setDataCharacteristics(h, Ftdi::Bits8, Ftdi::StopBits1, Ftdi::ParityEven))
            != Ftdi::Ok)
            return s;
        if ((s = ftdi->setLatencyTimer(h, kLatencyMs)) != Ftdi::Ok)
            return s;
        return ftdi->setUsbParameters(h, kUartInTransfer, kUartOutTransfer);

    case Ftdi::Chip232R:
    case Ftdi::ChipX:
        // Applies to the 232R only: an FT-X of class 'd' skips the bit-bang mode but still gets
        // the settings for 'd' below.
        if (chipType == Ftdi::Chip232R && letter == 'd') {
            // CBUS bit-bang: CBUS pin 3 an output driven high.
            if ((s = ftdi->setBitMode(h, USBFtdiCbus::BitBangPin3High, Ftdi::BitModeCbusBitBang))
                != Ftdi::Ok)
                return s;
        }
        if ((s = ftdi->setBaudRate(h, quint32(baudRate))) != Ftdi::Ok)
            return s;
        // Unlike on the FT2232H, class 'd' has its flow control set here, to RTS/CTS.
        if ((s = ftdi->setFlowControl(h, letter == 'a' ? Ftdi::FlowNone : Ftdi::FlowRtsCts, 0, 0))
            != Ftdi::Ok)
            return s;
        // Class 'd' sends no parity bit, so its bytes take 10 bit times instead of 11. Both ends
        // must agree on this.
        if ((s = ftdi->setDataCharacteristics(h, Ftdi::Bits8, Ftdi::StopBits1,
                                              letter == 'd' ? Ftdi::ParityNone : Ftdi::ParityEven))
            != Ftdi::Ok)
            return s;
        if ((s = ftdi->setLatencyTimer(h, kLatencyMs)) != Ftdi::Ok)
            return s;
        return ftdi->setUsbParameters(h, kUartInTransfer, kUartOutTransfer);

    // A chip type without a case keeps the driver's settings and counts as set up.
    default:
        return Ftdi::Ok;
    }
}

QByteArray USBFtdiSocket::read(int count)
{
    if (!handle())
        throw notOpen();
    // The assertion stops debug builds only. The test after it also holds in release builds and
    // keeps the read within the stack buffer.
    Q_ASSERT(count < kMaxSingleRead);
    if (count < 0 || count >= kMaxSingleRead)
        throw DeviceResult::error(QStringLiteral("Invalid read size"));
    char buffer[kMaxSingleRead];
    read(buffer, count);
    return QByteArray(buffer, count);
}

void USBFtdiSocket::read(char* buffer, int count)
{
    if (!handle())
        throw notOpen();
    // A negative count is treated as 0. The driver can return success with fewer bytes than asked
    // when its time-out expires, so the count in done has to be checked as well as the status.
    quint32 done = 0;
    const Ftdi::Status s =
        FtdiBackend::instance()->read(handle(), buffer, quint32(qMax(0, count)), &done);
    if (s != Ftdi::Ok)
        throw DeviceResult::fromFtStatus(s);
    if (done < quint32(qMax(0, count)))
        throw timedOut();
}

void USBFtdiSocket::readAvailable(QByteArray& buffer, int maxSize)
{
    if (!handle())
        throw notOpen();
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    quint32 queued = 0;
    Ftdi::Status s = ftdi->getQueueStatus(handle(), &queued);
    if (s != Ftdi::Ok)
        throw DeviceResult::fromFtStatus(s);
    // maxSize limits the whole buffer, not just the new part: with 300 bytes queued, 100 already
    // in the buffer and maxSize 256, n is 156. The queue length is capped before the cast to int,
    // so a huge value cannot turn negative.
    const int n = qMin(qMin(int(qMin(queued, quint32(kMaxReadAvailable))), maxSize - buffer.size()),
                       kMaxReadAvailable);
    if (n <= 0)
        return;
    // New bytes go behind the existing content. The buffer grows first because the driver writes
    // straight into it.
    const int old = buffer.size();
    buffer.resize(old + n);
    quint32 done = 0;
    s = ftdi->read(handle(), buffer.data() + old, quint32(n), &done);
    // Keep only bytes that really arrived.
    buffer.resize(old + int(qMin(done, quint32(n))));
    // Both throws come after the trimming, so a caller that catches them still holds the bytes
    // that arrived.
    if (s != Ftdi::Ok)
        throw DeviceResult::fromFtStatus(s);
    if (done < quint32(n))
        throw timedOut();
}

int USBFtdiSocket::bytesAvailable()
{
    return queuedBytes();
}

void USBFtdiSocket::prepareForHandshake()
{
    setTimeouts(DeviceProtocolSettings::instance().socketTimeoutMs);
}

void USBFtdiSocket::prepareForPackets()
{
    setTimeouts(DeviceProtocolSettings::instance().socketTimeoutMs);
}

void USBFtdiSocket::setBlockSize(int)
{
    // Debug builds stop here; release builds ignore the call.
    Q_ASSERT_X(false, "USBFtdiSocket::setBlockSize", "not a block-stream socket");
}

DeviceResult USBFtdiSocket::failAndClose(const DeviceResult& result)
{
    close();
    return result;
}

DeviceResult USBFtdiSocket::programXEeprom(const char* where, const USBFtdiCbus::XPinSet& cbus,
                                           bool batteryCharge)
{
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    quint32 chipType = Ftdi::ChipUnknown;
    Ftdi::Status s = ftdi->getDeviceInfo(handle(), &chipType, nullptr, nullptr, nullptr);
    if (s != Ftdi::Ok)
        return failAndClose(resultOf(s));
    Q_ASSERT_X(chipType == Ftdi::ChipX, where, "FT-X only");
    // In release builds another chip ends here with nothing written and the handle still open.
    if (chipType != Ftdi::ChipX)
        return DeviceResult::fromFtStatus(Ftdi::NotSupported);

    // The structure is read first and then changed, so the fields not set below, such as the
    // serial number, are programmed back with the values read.
    Ftdi::XEeprom eeprom;
    eeprom.deviceType = Ftdi::ChipX;
    if ((s = ftdi->eepromRead(handle(), &eeprom)) != Ftdi::Ok)
        return failAndClose(resultOf(s));
    for (int pin = 0; pin < 4; ++pin)
        eeprom.cbus[pin] = cbus.pin[pin];
    eeprom.pullDownEnable = 0;
    // The one power option that depends on the caller; the other three are the same for outputs
    // and charger.
    eeprom.batteryChargeEnable = batteryCharge ? 1 : 0;
    eeprom.forcePowerEnable = 0;
    eeprom.deactivateSleep = 1;
    if ((s = ftdi->eepromProgram(handle(), eeprom)) != Ftdi::Ok)
        return failAndClose(resultOf(s));
    return DeviceResult();
}

DeviceResult USBFtdiSocket::configureCbusOutputs()
{
    const DeviceResult programmed =
        programXEeprom("USBFtdiSocket::configureCbusOutputs", USBFtdiCbus::XOutputs, false);
    if (!programmed.isOk())
        return programmed;
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    Ftdi::Status s = Ftdi::Ok;
    // The reset needs the open handle, so it comes before close(). The chip then gets 200 ms
    // before it is opened again.
    if ((s = ftdi->resetPort(handle())) != Ftdi::Ok)
        return failAndClose(resultOf(s));
    close();
    QThread::msleep(200);

    Ftdi::Handle h = nullptr;
    QString detail;
    // No close is needed on this path: close() above has already cleared the stored handle.
    if ((s = ftdi->open(deviceIndex(), &h, &detail)) != Ftdi::Ok)
        return resultOf(s, detail);
    // Stored before the link is set up, so that failAndClose() can release it if a step below
    // fails.
    setHandle(h);
    // The chain stops at the first failing call and leaves its status in s. These settings are
    // fixed, without flow control and with even parity, and do not depend on the class letter as
    // in setUpLink().
    if ((s = ftdi->setBaudRate(h, quint32(m_baudRate))) != Ftdi::Ok
        || (s = ftdi->setFlowControl(h, Ftdi::FlowNone, 0, 0)) != Ftdi::Ok
        || (s = ftdi->setDataCharacteristics(h, Ftdi::Bits8, Ftdi::StopBits1, Ftdi::ParityEven))
               != Ftdi::Ok
        || (s = ftdi->setLatencyTimer(h, kLatencyMs)) != Ftdi::Ok
        || (s = ftdi->setUsbParameters(h, kUartInTransfer, kUartOutTransfer)) != Ftdi::Ok
        || (s = ftdi->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx)) != Ftdi::Ok)
        return failAndClose(resultOf(s));
    try {
        // Repeats until the receive queue is found empty. Bytes that arrive late cost another
        // round of about 200 ms.
        while (bytesAvailable() != 0) {
            QThread::msleep(100);
            purge();
            QThread::msleep(100);
        }
    } catch (const DeviceResult& failure) {
        // bytesAvailable() throws when the queue query fails; the exception becomes a returned
        // result here, as for the other failures of this method.
        return failAndClose(failure);
    }
    return DeviceResult();
}

DeviceResult USBFtdiSocket::configureCbusCharger()
{
    const DeviceResult programmed =
        programXEeprom("USBFtdiSocket::configureCbusCharger", USBFtdiCbus::XCharger, true);
    if (!programmed.isOk())
        return programmed;
    // Unlike configureCbusOutputs(), this neither resets the port nor reopens it: the same handle
    // stays in use after the pause.
    QThread::msleep(200);
    return DeviceResult();
}

void USBFtdiSocket::settleAndPurge()
{
    // The wait lets bytes still under way arrive, so that the purge drops them too.
    QThread::msleep(100);
    purge();
}

DeviceResult USBFtdiSocket::setCbusPin(bool enable, bool high)
{
    // With enable false the value of high does not matter, since all pins become inputs.
    const quint8 mask = !enable ? USBFtdiCbus::BitBangAllInputs
                                : (high ? USBFtdiCbus::BitBangPin3High : USBFtdiCbus::BitBangPin3Low);
    const Ftdi::Status s =
        FtdiBackend::instance()->setBitMode(handle(), mask, Ftdi::BitModeCbusBitBang);
    if (s != Ftdi::Ok)
        return failAndClose(resultOf(s));
    return DeviceResult();
}
