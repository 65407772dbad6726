#pragma once

#include <QString>
#include <QtGlobal>

// One program file named by the update manifest: its base name ("Tarsil" for the application),
// whether it is the application's executable, and the CRC-32 of its package.
struct PackageFileEntry
{
    PackageFileEntry() : isApplication(false), checksum(0) {}
    PackageFileEntry(const QString& name, bool isApplication, quint32 checksum)
        : name(name), isApplication(isApplication), checksum(checksum)
    {
    }

    // The suffix of executables on this platform: ".exe" on Windows, none elsewhere.
    static QString executableSuffix()
    {
#ifdef Q_OS_WIN
        return QStringLiteral(".exe");
#else
        return QString();
#endif
    }

    // The installed file's name: the name, with the executable suffix for the application.
    QString fileName() const { return isApplication ? name + executableSuffix() : name; }
    // The stored package in the data directory.
    QString packageName() const { return name + QStringLiteral(".pkg"); }
    // The downloaded archive that holds the package.
    QString archiveName() const { return name + QStringLiteral(".pkz"); }

    QString name;
    bool isApplication;
    quint32 checksum;
};
