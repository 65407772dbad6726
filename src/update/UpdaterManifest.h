#pragma once

#include "update/UpdaterResult.h"

#include <QByteArray>
#include <QString>

class UpdaterManifestReader;

// Reads the application part of an update manifest (plain XML): the "version", "app", "file"
// and "releasenotes" elements. The reader stops at the first fault and reports it in the
// result's message.
//
//   <anyroot>
//     <version Value="2"/>
//     <app MajorVersion="9" MinorVersion="3" Checksum="123"/>
//     <file Name="helper.dll" Checksum="456"/>
//     <releasenotes Value="..."/>
//   </anyroot>
//
// The reading itself is UpdaterManifestReader's, which TarsilUpdater shares. A "file" name must
// be a plain file name (no folder, not the manifest's own name), and each file is named once (a
// second "file" of the same name, or one named as the application, is invalid information). Text that is not well-formed
// XML fails with the XML reader's message; text beyond the XML check's bounds (size, nesting,
// entity expansion, attributes, nodes) fails with the invalid-information text and the bound.
class UpdaterManifest
{
public:
    // The application name names the "app" entry.
    UpdaterResult parse(const QByteArray& manifest, const QString& applicationName) const;

    static QString invalidText();

protected:
    // Reads into result; reader keeps the root's children for further elements.
    static void read(const QByteArray& manifest, const QString& applicationName, UpdaterResult& result,
                     UpdaterManifestReader* reader);
};
