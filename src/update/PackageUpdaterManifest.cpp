#include "update/PackageUpdaterManifest.h"

#include <QDomElement>

PackageUpdaterManifest::~PackageUpdaterManifest() {}

PackageUpdaterResult PackageUpdaterManifest::parse(const QByteArray& manifest, const QString& applicationName) const
{
    PackageUpdaterResult result;
    QDomElement root;
    read(manifest, applicationName, result, &root);
    if (!result.ok)
        return result;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement()) {
            result.setError(invalidText());
            return result;
        }
        const QDomElement element = node.toElement();
        if (element.tagName() != QLatin1String("firmware"))
            continue;
        static const char* const names[] = {"DeviceID", "DeviceVersion", "MajorVersion", "MinorVersion", "Checksum"};
        for (const char* name : names) {
            if (!element.hasAttribute(QLatin1String(name))) {
                result.setError(invalidText());
                return result;
            }
        }
        PackageFirmwareEntry entry(element.attribute(QStringLiteral("DeviceID")).toInt(nullptr, 10),
                                   element.attribute(QStringLiteral("DeviceVersion")).toInt(nullptr, 10),
                                   element.attribute(QStringLiteral("MajorVersion")).toInt(nullptr, 10),
                                   element.attribute(QStringLiteral("MinorVersion")).toInt(nullptr, 10),
                                   element.attribute(QStringLiteral("Checksum")).toUInt(nullptr, 10));
        result.firmware.insert(PackageUpdaterResult::DeviceKey(entry.deviceId, entry.deviceVersion), entry);
    }
    return result;
}
