#pragma once

#include <QByteArray>
#include <QString>

struct zip;

// Reads zip archives whose entries may be protected with the traditional (PKWARE) password
// encryption, over libzip. Every operation returns 0 on success and an error code otherwise; the
// codes are for the caller to tell success from failure, not texts for the user.
//
// Extraction writes regular files only, and only below the directory it is given: an entry whose
// name is absolute, has a ".." component, a drive letter or a backslash, or that is a link or
// another special file, fails the extraction. A file is written beside its final name first and
// then renamed into place, so an existing link of that name is replaced, never followed.
class ZipArchiveReader
{
public:
    enum Error {
        NoError = 0,
        // Codes of libzip ("ZIP_ER_...") lie below 1000.
        NotOpen = 1000,
        UnsafeEntry,
        NotRegularFile,
        EntryNotFound,
        WriteFailed,
        ReadFailed,
    };

    ZipArchiveReader();
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    // Opens the archive read-only; an archive that is still open is closed first.
    int openArchive(const QString& path);
    // The password of encrypted entries; empty for none.
    void setPassword(const QByteArray& password);
    // Extracts every entry below directory, keeping the entries' paths.
    int extractAll(const QString& directory);
    // Extracts the entry with exactly this name below directory, keeping its path.
    int extractFile(const QString& name, const QString& directory);
    void closeArchive();

    // Whether name may be written below a directory: relative, with no "..", drive letter or
    // backslash, and not empty.
    static bool isSafeEntryName(const QString& name);

private:
    int extractEntry(quint64 index, const QString& directory);

    zip* m_archive;
};
