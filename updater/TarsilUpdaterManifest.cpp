/*
 * Picks the application's checksum out of the update manifest once the reader has accepted it.
 */
#include "updater/TarsilUpdaterManifest.h"

#include "update/UpdaterManifestReader.h"

bool TarsilUpdaterManifest::applicationChecksum(const QByteArray& manifest, quint32* checksum)
{
    UpdaterManifestReader reader;
    reader.read(manifest, QStringLiteral("Tarsil"));
    if (!reader.ok)
        return false;
    bool found = false;
    quint32 value = 0;
    for (const UpdaterManifestReader::File& file : qAsConst(reader.files)) {
        if (file.isApplication) {
            value = file.checksum;
            found = true;
        }
    }
    // The caller's value changes only on success; checksum may be null.
    if (found && checksum)
        *checksum = value;
    return found;
}
