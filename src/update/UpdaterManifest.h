#pragma once

#include "update/UpdaterResult.h"

#include <QByteArray>
#include <QString>

class QDomElement;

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
// A "file" name must name a file below the program's and the data directory: a name that is
// absolute, has a ".." component, a drive letter or a backslash makes the manifest invalid.
class UpdaterManifest
{
public:
    // The application name names the "app" entry.
    UpdaterResult parse(const QByteArray& manifest, const QString& applicationName) const;

    static QString invalidText();

protected:
    // Reads into result; on success root is the document's root element.
    static void read(const QByteArray& manifest, const QString& applicationName, UpdaterResult& result,
                     QDomElement* root);
};
