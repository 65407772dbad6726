#pragma once

#include <QString>

#include <atomic>

class PackageAppData;
class PackageDataRecord;

// The import of a repository archive (a zip protected with the archive password holding the
// compressed manifest and the packages) into the data directory, with the package lock held.
// The manifest is uncompressed and read as the update check reads it, and the packages it
// names are unpacked into a work folder beside the data (PackageImportWork), each within its
// bound and checked against the manifest's checksum; files the manifest does not name are not
// unpacked. Only when all of it has passed does it replace the program's files there. The work
// folder is entered in the record of the program's files (record) before it is made, and a file
// of the new content takes its name only where nothing lies or a file of the program's.
class PackageRepositoryImport
{
public:
    // False (with *error, when given, saying why the manifest is refused, or that the archive
    // password is not the archive's) when the archive
    // cannot be read or any check fails; the data directory is then as it was. When a name of
    // the new content is held by something the program did not write, or the disk has no room
    // for the new content, or a step of the system's (a listing, a rename) fails as the content
    // moves, *error says so and *folderFault becomes true. cancelled, when given
    // and set, stops the import at its next safe point: between two blocks or two files it
    // unpacks, checks or puts on the disk, until "ready" is written (after that only renames
    // are left, which it finishes); the work folder goes then, and the data directory is as it
    // was.
    static bool run(const PackageAppData& data, const QString& archivePath, PackageDataRecord& record,
                    QString* error, bool* folderFault, const std::atomic<bool>* cancelled = nullptr);

    // "The disk of the update data folder <data> is full: nothing was imported."
    static QString diskFullText(const QString& data);
    // "The import into the update data folder <data> could not be completed (<the system's
    // error text>): " and "nothing was imported.", or (the work folder left) that it is
    // completed or undone at the next start.
    static QString failureText(const QString& data, int failure, bool workLeft);
    // What an archive protected with another password than the archive password set (or, not
    // passwordSet, with a password where none is set) is told with.
    static QString passwordText(bool passwordSet);
};
