/*
 * Extends the base manifest reading with firmware entries. parse lets read fill the result and the
 * reader's element list, stops if that failed, then turns each firmware element into an entry
 * keyed by device id and version. The first element that lacks an attribute or has an unusable
 * device pair ends the parse with an error.
 */
#include "update/PackageUpdaterManifest.h"

#include "update/UpdaterManifestReader.h"

#include <limits>

namespace {

int integer(const QXmlStreamAttributes& attributes, const char* name)
{
    // Text that is no decimal int gives 0 rather than an error; parse checks only that the
    // attribute is present.
    return attributes.value(QLatin1String(name)).toString().toInt(nullptr, 10);
}

// The device package's file name is made of product code x 100 + variant: a pair whose number
// does not fit an int names no package.
bool fitsPackageName(int deviceId, int deviceVersion)
{
    // Computed in 64 bits so that the range test itself cannot overflow: 21474836 with 47 gives
    // 2147483647, which just fits, while 48 does not.
    const qint64 key = qint64(deviceId) * 100 + deviceVersion;
    return key >= std::numeric_limits<int>::min() && key <= std::numeric_limits<int>::max();
}

} // namespace

PackageUpdaterManifest::~PackageUpdaterManifest() {}

PackageUpdaterResult PackageUpdaterManifest::parse(const QByteArray& manifest, const QString& applicationName) const
{
    PackageUpdaterResult result;
    UpdaterManifestReader reader;
    read(manifest, applicationName, result, &reader);
    if (!result.ok)
        return result;
    // The reader has made sure that the root holds elements only.
    for (const UpdaterManifestReader::Element& element : qAsConst(reader.elements)) {
        if (element.name != QLatin1String("firmware"))
            continue;
        const QXmlStreamAttributes& attributes = element.attributes;
        static const char* const names[] = {"DeviceID", "DeviceVersion", "MajorVersion", "MinorVersion", "Checksum"};
        for (const char* name : names) {
            if (!attributes.hasAttribute(QLatin1String(name))) {
                result.setError(invalidText());
                return result;
            }
        }
        PackageFirmwareEntry entry(integer(attributes, "DeviceID"), integer(attributes, "DeviceVersion"),
                                   integer(attributes, "MajorVersion"), integer(attributes, "MinorVersion"),
                                   attributes.value(QLatin1String("Checksum")).toString().toUInt(nullptr, 10));
        if (!fitsPackageName(entry.deviceId, entry.deviceVersion)) {
            result.setError(invalidText());
            return result;
        }
        result.firmware.insert(PackageUpdaterResult::DeviceKey(entry.deviceId, entry.deviceVersion), entry);
    }
    return result;
}
