#pragma once

#include "update/PackageUpdaterResult.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

// What the update line makes of a finished update check: whether the data directory holds a
// newer program, the release notes it offers, and whether the update may be offered at window
// close. Judging reads files (the stored packages and the installed files are checksummed, and
// the stored manifest is read when the check read none): judge runs in a worker thread once the
// check has reported, so that neither the window's thread nor the close of the window ever
// reads a manifest of megabytes or a package.
//
// The program package is checksummed when the offer is judged; the offer stays good only as long
// as that very file lies under the package's name (device, inode, size and the times of its last
// change, looked up without reading it), so the close only looks the file up.
class PackageUpdateOffer
{
public:
    // The check's result when it read a manifest (ok); otherwise the stored manifest is read as
    // the offer at close always read it: a failed check leaves what an earlier check or an import
    // stored, and that is offered at close as before. May run in a worker thread: touches files
    // only. cancelled, when given and set (the judgement no longer wanted: the window closing),
    // stops the reading of the files, however large: nothing is then offered.
    static PackageUpdateOffer judge(const QString& applicationName, const QString& subdirectory,
                                    const PackageUpdaterResult& checked, int majorVersion, int minorVersion,
                                    const std::atomic<bool>* cancelled = nullptr);

    // Whether the update line says that a newer program is stored and offers its release notes:
    // the check read a manifest and the stored packages hold a newer program than the running
    // one (PackageAppData::isUpdateAvailable).
    bool isAnnounced() const { return m_announced; }
    // The release notes of the manifest the check read, when announced; empty otherwise.
    const QString& releaseNotes() const { return m_releaseNotes; }
    // Whether the update may be offered now: the stored packages held a newer program, the
    // program package held the manifest's checksum when judged, and it is still that file.
    // Reads nothing.
    bool mayOffer() const;

private:
    // Who a file is, as the system tells without reading it.
    struct FileStamp
    {
        bool regular = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        // Of what lies under path itself (a link is not followed, and is no regular file).
        static FileStamp of(const QString& path);
        bool operator==(const FileStamp& other) const;
    };

    bool m_announced = false;
    bool m_available = false;
    QString m_releaseNotes;
    // The program package as checksummed, when it held the manifest's checksum.
    QString m_programPackage;
    FileStamp m_programStamp;
};
