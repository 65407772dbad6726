/*
 * Copies what UpdaterManifestReader finds into an UpdaterResult; parse() drops its reader
 * afterwards, while read() leaves the caller's filled for further elements.
 */
#include "update/UpdaterManifest.h"

#include "update/UpdaterManifestReader.h"

QString UpdaterManifest::invalidText()
{
    return UpdaterManifestReader::invalidText();
}

UpdaterResult UpdaterManifest::parse(const QByteArray& manifest, const QString& applicationName) const
{
    UpdaterResult result;
    UpdaterManifestReader reader;
    read(manifest, applicationName, result, &reader);
    return result;
}

void UpdaterManifest::read(const QByteArray& manifest, const QString& applicationName, UpdaterResult& result,
                           UpdaterManifestReader* reader)
{
    reader->read(manifest, applicationName);
    result = UpdaterResult();
    // No return here: entries read before the failure are still copied, so an "app" followed by a
    // nameless "file" gives ok false with one entry.
    if (!reader->ok)
        result.setError(reader->message);
    result.manifestVersion = reader->manifestVersion;
    result.majorVersion = reader->majorVersion;
    result.minorVersion = reader->minorVersion;
    for (const UpdaterManifestReader::File& file : qAsConst(reader->files))
        result.files.append(PackageFileEntry(file.name, file.isApplication, file.checksum));
    result.releaseNotes = reader->releaseNotes;
}
