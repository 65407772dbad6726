#pragma once

#include "update/PackageFirmwareEntry.h"
#include "update/UpdaterResult.h"

#include <QHash>
#include <QMetaType>
#include <QPair>

// A manifest's outcome with its device firmware entries, at most one per (deviceId,
// deviceVersion). The online and offline update checks report it.
class PackageUpdaterResult : public UpdaterResult
{
public:
    typedef QPair<int, int> DeviceKey;

    PackageUpdaterResult();
    ~PackageUpdaterResult() override;
    PackageUpdaterResult(const PackageUpdaterResult&) = default;
    PackageUpdaterResult& operator=(const PackageUpdaterResult&) = default;

    QHash<DeviceKey, PackageFirmwareEntry> firmware;
};

Q_DECLARE_METATYPE(PackageUpdaterResult)
