#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct zip;

// Reads zip archives whose entries may be protected with the traditional (PKWARE) password
// encryption, over libzip. Every operation returns 0 on success and an error code otherwise; the
// codes are for the caller to tell success from failure, not texts for the user.
//
// Extraction writes regular files only, and only below the directory it is given: an entry whose
// name is absolute, has a ".." component, a drive letter or a backslash, or that is a link or
// another special file, fails the extraction. A file is written beside its final name first and
// then renamed into place, so an existing link of that name is replaced, never followed.
//
// Extraction is bounded: an entry may hold at most the entry limit, all extractions from one
// opened archive together at most the total limit, and an entry never more than the size its
// header states. An entry that announces more is refused before anything is written; one that
// inflates beyond what it announced is stopped at that point. A failed extraction leaves nothing
// behind: the files and folders it made are removed again.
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
        // Beyond the entry or the total limit.
        TooLarge,
        // An entry inflates to more than its header states.
        SizeMismatch,
        // The progress function asked to stop.
        Cancelled,
        // The disk (or the user's quota) has no room for what is written.
        NoSpace,
    };

    // Both limits unless set otherwise.
    static const qint64 DefaultLimit;

    // Told the bytes of the current entry written so far, after each block; returning false
    // stops the extraction (Cancelled). May be called from whichever thread extracts.
    using Progress = std::function<bool(qint64 written)>;

    ZipArchiveReader();
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    // Opens the archive read-only; an archive that is still open is closed first. The total
    // of bytes written starts again at 0.
    int openArchive(const QString& path);
    // The same for an archive already open for reading (a descriptor of the system's own file
    // calls), which the reader takes over: it is closed with the archive, or at once when it
    // does not open as one.
    int openArchive(int descriptor);
    // The password of encrypted entries; empty for none.
    void setPassword(const QByteArray& password);
    void setEntryLimit(qint64 bytes) { m_entryLimit = bytes; }
    void setTotalLimit(qint64 bytes) { m_totalLimit = bytes; }
    void setProgress(const Progress& progress) { m_progress = progress; }
    // Checks every entry's name and type without writing anything: UnsafeEntry or
    // NotRegularFile for the first that extraction would refuse.
    int checkEntries() const;
    // Whether an entry has exactly this name.
    bool contains(const QString& name) const;
    // The size and CRC-32 that the entry with exactly this name states in the archive's
    // directory, read without unpacking anything (EntryNotFound when there is none).
    int entryInfo(const QString& name, qint64* size, quint32* crc) const;
    // Extracts every entry below directory, keeping the entries' paths.
    int extractAll(const QString& directory);
    // Extracts the entry with exactly this name below directory, keeping its path.
    int extractFile(const QString& name, const QString& directory);
    void closeArchive();

    // Whether name may be written below a directory: relative, with no "..", drive letter or
    // backslash, and not empty.
    static bool isSafeEntryName(const QString& name);

private:
    // What one extraction made, to be removed again when it fails.
    struct Made {
        QStringList files;
        QStringList directories;
        void undo() const;
    };

    int checkEntry(quint64 index, bool* isDirectory) const;
    int extractEntry(quint64 index, const QString& directory, Made& made);

    zip* m_archive;
    qint64 m_entryLimit;
    qint64 m_totalLimit;
    qint64 m_totalWritten;
    Progress m_progress;
};
