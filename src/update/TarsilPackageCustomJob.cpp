#include "update/TarsilPackageCustomJob.h"

#include "device/DeviceDriver.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"
#include "update/FileCrc32.h"
#include "update/PackageStoredFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// The stored file: magic, format, serial number, product code, variant, block, then the CRC-32
// of everything before it (QDataStream, Qt 5.15 format, big-endian).
const quint32 kMagic = 0x5443414C; // "TCAL"
const quint16 kFormat = 1;
// Far above any real file (a block of 150 bytes and a short serial number).
const qint64 kMaxFileSize = 4096;

DeviceResult jobFailure(const QString& text)
{
    return DeviceResult(text, DeviceResult::Error, DeviceResult::SourceProgram, 0);
}

// Runs the read request and answers its reply, which must be a whole block.
template <class Request>
QByteArray readBlock(DeviceDriver* driver, char command, int length)
{
    boost::shared_ptr<Request> request(new Request(command));
    const DeviceResult result = driver->exchange(request, 0);
    if (!result.isOk())
        throw jobFailure(QStringLiteral("Unable to read the calibration data of the device: %1").arg(result.message()));
    const QByteArray reply = request->returnData();
    if (reply.size() != length)
        throw DeviceResult::error(QStringLiteral("Unable to read the calibration data of the device: "
                                                 "the reply holds %1 bytes instead of %2.")
                                      .arg(reply.size())
                                      .arg(length));
    return reply;
}

template <class Request>
DeviceResult writeBlock(DeviceDriver* driver, char command, const QByteArray& block)
{
    boost::shared_ptr<Request> request(new Request(command));
    request->setPayload(block);
    return driver->exchange(request, 0);
}

} // namespace

TarsilPackageCustomJob::TarsilPackageCustomJob(const QString& directory) : m_directory(directory), m_pending(None) {}

TarsilPackageCustomJob::~TarsilPackageCustomJob() {}

QString TarsilPackageCustomJob::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Orvane/TarsilCalibration");
}

QString TarsilPackageCustomJob::pendingPath(const QString& serialNumber) const
{
    // The serial number comes from the instrument's USB chip: only letters and digits go into
    // the name as they are, so no serial number can name another folder or file.
    QString name;
    for (const char byte : serialNumber.toUtf8()) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
        if (plain)
            name += QLatin1Char(byte);
        else
            name += QStringLiteral("_%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return m_directory + QLatin1Char('/') + name + QStringLiteral(".cal");
}

TarsilPackageCustomJob::Model TarsilPackageCustomJob::modelOf(const DevicePtr& device)
{
    if (!device)
        return None;
    const DeviceProductId id = device->productId();
    if (id.variant != 1)
        return None;
    switch (id.productCode) {
    case 4:
        return TarsilI;
    case 8:
        return TarsilII;
    case 15:
        return QuorinAlto;
    default:
        return None;
    }
}

int TarsilPackageCustomJob::blockLength(Model model)
{
    switch (model) {
    case TarsilI:
        return Tarsil_I_DriverUserData::BlockLength;
    case TarsilII:
        return Tarsil_II_DriverUserData::BlockLength;
    case QuorinAlto:
        return QuorinDriver_Alto_UserData::BlockSize;
    case None:
        break;
    }
    return 0;
}

QByteArray TarsilPackageCustomJob::readPending(const DevicePtr& device, Model model) const
{
    // Only a regular file counts: a link is not followed and a FIFO is not waited on; either is
    // as good as no copy, and the next copy stored replaces it.
    QByteArray bytes;
    if (!PackageStoredFile::read(pendingPath(device->serialNumber()), kMaxFileSize, &bytes) || bytes.size() < 4)
        return QByteArray();
    const QByteArray body = bytes.left(bytes.size() - 4);
    QDataStream crcIn(bytes.right(4));
    quint32 crc = 0;
    crcIn >> crc;
    if (crc != bytesCrc32(body))
        return QByteArray();

    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    quint16 format = 0;
    QString serial;
    qint32 productCode = 0;
    qint32 variant = 0;
    QByteArray block;
    in >> magic >> format >> serial >> productCode >> variant >> block;
    const DeviceProductId id = device->productId();
    if (in.status() != QDataStream::Ok || !in.atEnd() || magic != kMagic || format != kFormat
        || serial != device->serialNumber() || productCode != id.productCode || variant != id.variant
        || block.size() != blockLength(model))
        return QByteArray();
    return block;
}

void TarsilPackageCustomJob::storePending(const DevicePtr& device, const QByteArray& block) const
{
    const QString path = pendingPath(device->serialNumber());
    const auto failed = [&path](const QString& reason) {
        return jobFailure(QStringLiteral("Unable to keep a copy of the calibration data of the device in \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), reason));
    };
    if (!QDir().mkpath(m_directory))
        throw failed(QStringLiteral("the folder cannot be made."));

    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        const DeviceProductId id = device->productId();
        out << kMagic << kFormat << device->serialNumber() << qint32(id.productCode) << qint32(id.variant) << block;
    }
    QByteArray crc;
    {
        QDataStream out(&crc, QIODevice::WriteOnly);
        out << bytesCrc32(body);
    }

    // Written beside the final name and renamed over it once whole: a copy is either the old
    // one or the new one, never a part, and a link under the name is replaced, not written through.
    QString reason;
    if (!PackageStoredFile::replace(path, body + crc, &reason))
        throw failed(reason);
}

void TarsilPackageCustomJob::keep(Model model, const QByteArray& block)
{
    switch (model) {
    case TarsilI:
        m_tarsilIUserData = Tarsil_I_DriverUserData(block);
        break;
    case TarsilII:
        m_tarsilIIUserData = Tarsil_II_DriverUserData(block);
        break;
    case QuorinAlto:
        m_quorinAltoUserData = QuorinDriver_Alto_UserData(block);
        break;
    case None:
        break;
    }
}

bool TarsilPackageCustomJob::hasPendingData(const DevicePtr& device) const
{
    const Model model = modelOf(device);
    return model != None && !readPending(device, model).isEmpty();
}

void TarsilPackageCustomJob::beforeUpdate(DeviceDriver* driver)
{
    m_pending = None;
    m_pendingSerial.clear();
    const DevicePtr device = driver->device();
    const Model model = modelOf(device);
    if (model == None)
        return;

    // A copy that an earlier run left is the instrument's calibration; the instrument itself
    // may hold an erased block by now.
    QByteArray block = readPending(device, model);
    if (block.isEmpty()) {
        switch (model) {
        case TarsilI:
            block = readBlock<Tarsil_I_DriverCommRequest>(driver, 0x44, Tarsil_I_DriverUserData::BlockLength);
            break;
        case TarsilII:
            block = readBlock<Tarsil_II_DriverCommRequest>(driver, 0x48, Tarsil_II_DriverUserData::BlockLength);
            break;
        case QuorinAlto:
            block = readBlock<QuorinDriver_Alto_CommRequest>(driver, 0x45, QuorinDriver_Alto_UserData::BlockSize);
            break;
        case None:
            break;
        }
        storePending(device, block);
    }
    keep(model, block);
    m_pending = model;
    m_pendingSerial = device->serialNumber();
}

void TarsilPackageCustomJob::afterUpdate(DeviceDriver* driver)
{
    const DevicePtr device = driver->device();
    const Model model = modelOf(device);
    const bool heldHere = model != None && model == m_pending && device->serialNumber() == m_pendingSerial;
    m_pending = None;
    m_pendingSerial.clear();
    if (model == None)
        return;
    if (!heldHere) {
        const QByteArray block = readPending(device, model);
        if (block.isEmpty())
            return;
        keep(model, block);
    }

    DeviceResult result;
    switch (model) {
    case TarsilI:
        result = writeBlock<Tarsil_I_DriverCommRequest>(driver, 0x25, m_tarsilIUserData.toRawData());
        break;
    case TarsilII:
        result = writeBlock<Tarsil_II_DriverCommRequest>(driver, 0x29, m_tarsilIIUserData.toRawData());
        break;
    case QuorinAlto:
        result = writeBlock<QuorinDriver_Alto_CommRequest>(driver, 0x25, m_quorinAltoUserData.toRawData());
        break;
    case None:
        break;
    }
    // Only a write the instrument confirmed (a success or a warning) lets the copy go; otherwise
    // it waits for the next connection.
    if (result.kind() == DeviceResult::Error)
        throw jobFailure(QStringLiteral("Unable to write the calibration data back to the device: %1")
                             .arg(result.message()));
    QFile::remove(pendingPath(device->serialNumber()));
}
