#include "update/PackageAppData.h"

#include <QDataStream>
#include <QFile>
#include <QSharedMemory>

namespace {

const char* const kLockKey = "6F0C2B7E-4A91-4D35-9E2A-58C1B04D7F63";

QSharedMemory& lockSegment()
{
    static QSharedMemory segment(QString::fromLatin1(kLockKey));
    return segment;
}

} // namespace

PackageAppData::PackageAppData(const QString& applicationName, const QString& subdirectory)
    : UpdaterAppData(applicationName, subdirectory)
{
}

PackageAppData::~PackageAppData() {}

QString PackageAppData::deviceKeyText(const DeviceProductId& id)
{
    return QStringLiteral("%1").arg(id.productCode * 100 + id.variant, 6, 10, QLatin1Char('0'));
}

QString PackageAppData::firmwarePackagePath(const DeviceProductId& id) const
{
    return dataDirectory() + QLatin1Char('/') + deviceKeyText(id) + QStringLiteral(".pkg");
}

bool PackageAppData::firmwarePackageExists(const DeviceProductId& id) const
{
    return QFile::exists(firmwarePackagePath(id));
}

QByteArray PackageAppData::readFirmwarePackage(const DeviceProductId& id) const
{
    QFile file(firmwarePackagePath(id));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QDataStream in(&file);
    QByteArray bytes;
    in >> bytes;
    return bytes;
}

bool PackageAppData::writeFirmwarePackage(const DeviceProductId& id, const QByteArray& bytes) const
{
    const QString path = firmwarePackagePath(id);
    if (QFile::exists(path))
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        QFile::remove(path);
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.close();
        QFile::remove(path);
        return false;
    }
    return true;
}

bool PackageAppData::tryLock()
{
    QSharedMemory& segment = lockSegment();
    if (segment.isAttached())
        return false;
    if (segment.create(1, QSharedMemory::ReadWrite))
        return true;
    if (segment.error() != QSharedMemory::AlreadyExists)
        return false;
    // A process that crashed while holding the lock leaves the segment behind with nobody
    // attached. Attaching and detaching once removes such a segment (the last one to detach
    // ends it); a segment another instance holds stays.
    if (segment.attach(QSharedMemory::ReadOnly))
        segment.detach();
    return segment.create(1, QSharedMemory::ReadWrite);
}

bool PackageAppData::isLocked()
{
    return lockSegment().isAttached();
}

bool PackageAppData::unlock()
{
    return lockSegment().detach();
}
