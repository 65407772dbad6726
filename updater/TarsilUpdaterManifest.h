#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the updater needs of Tarsil's update manifest (the plain XML "Tarsil.pkm" in the data
// directory): the checksum of the program package. The manifest is read as strictly as Tarsil
// reads it: one root element whose children are all elements; the last "version" element's
// "Value" gives the version, 1 without one; versions 1 and 2 only; every "app" element needs
// "MajorVersion", "MinorVersion" and "Checksum", and in version 2 every "file" element "Name" and
// "Checksum" and every "releasenotes" element "Value". The last "app" element names the
// program package.
class TarsilUpdaterManifest
{
public:
    // True with the program package's checksum when the manifest is sound and has an "app"
    // element; false otherwise.
    static bool applicationChecksum(const QByteArray& manifest, quint32* checksum);
};
