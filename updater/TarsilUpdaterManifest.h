#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the updater needs of Tarsil's update manifest (the plain XML "Tarsil.pkm" in the data
// directory): the checksum of the program package. The manifest is read by the same reader as
// Tarsil reads it (UpdaterManifestReader, built into the updater as well), so the updater
// takes exactly the manifests Tarsil takes. Its one "app" element names the program package.
class TarsilUpdaterManifest
{
public:
    // True with the program package's checksum when the manifest is sound and has an "app"
    // element; false otherwise.
    static bool applicationChecksum(const QByteArray& manifest, quint32* checksum);
};
