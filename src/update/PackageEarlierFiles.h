#pragma once

#include "update/PackageDataRecord.h"

#include <QMap>
#include <QString>

// What a data directory without a record (PackageDataRecord) holds of the program's own, as an
// earlier version of the program left it. The data directory may lead to a folder that holds the
// user's files too, so what counts as the program's is judged by content, conservatively:
// - the manifest (application name + ".pkm") when it reads as a manifest, and beside it the
//   program package (application name + ".pkg", a regular file) whatever version it holds;
// - a package, file or device, that a manifest names, when its content has the checksum the
//   manifest gives it;
// - the archive of a file package a manifest names, when it holds that file with the manifest's
//   checksum;
// - the work folder of an interrupted import (".import-" and six letters or digits) that holds
//   its folder "new", nothing else but its folder "old" and its markers "ready" and "aside", and
//   in "new" and "old" only names the program gives (the manifest, the packages and archives that the
//   manifests name, an unpacking's ".unzip-" file); with it, the files of its "old" that match a
//   manifest, where nothing bears their name in the data directory (they go back there);
// - the work folder of an interrupted unpack (".unpack-" and six letters or digits) that holds
//   at most the file a manifest names, and an unpacking's ".unzip-" file.
// The manifests are the data directory's and those in the "new" and "old" of such an import.
// Partial downloads, a package that differs from its manifest, a device package no manifest
// names and every other entry are not taken for the program's.
class PackageEarlierFiles
{
public:
    static QMap<QString, PackageDataRecord::Kind> find(const QString& data, const QString& applicationName);
};
