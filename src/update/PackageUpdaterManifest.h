#pragma once

#include "update/PackageUpdaterResult.h"
#include "update/UpdaterManifest.h"

// Reads a whole update manifest: the application part, then the "firmware" elements
// (DeviceID, DeviceVersion, MajorVersion, MinorVersion, Checksum), in manifest versions 1 and 2.
// A later entry for the same device replaces an earlier one.
class PackageUpdaterManifest : public UpdaterManifest
{
public:
    virtual ~PackageUpdaterManifest();

    virtual PackageUpdaterResult parse(const QByteArray& manifest, const QString& applicationName) const;
};
