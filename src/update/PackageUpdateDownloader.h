#pragma once

#include "update/PackageFileEntry.h"
#include "update/PackageFirmwareEntry.h"
#include "update/PackageManifestIntake.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdaterResult.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class PackageWorkFile;
class QAuthenticator;
class QFile;
class QNetworkAccessManager;
class QTimer;

// Brings the data directory up to date. The online check downloads the compressed manifest
// from the update server (FTP, "ftp://<host>/downloads/win32/", or "/staging/win32/" with the
// argument "--update-staging"), stores it plain, then downloads every device package and file
// package whose stored copy is missing or differs from the manifest's checksum: all device
// packages first, each list from its last entry to its first. Every package is checked against
// the manifest's checksum before it is kept; a downloaded file package whose archive states
// another checksum than the manifest is not unpacked. The offline check only reads the stored
// manifest.
// Either check holds the package lock until it reports its one result through checkFinished.
// A check refused at once (the lock held elsewhere) reports before checkOnline or checkOffline
// returns; any other result comes from a later event.
//
// Every download is bounded and goes to a partial file in the data directory as it arrives
// ("<name>.<token>.part", PackageWorkFile; a program archive stays one until it is unpacked), never
// into memory: the manifest to PackageAppData::MaxManifestSize, a device package to
// MaxDevicePackageSize, a file package to MaxFilePackageSize. A download that brings no data for
// the time-out of PackageServerSettings (a server that never greets, stalls or drops the file) is
// aborted, and so is one that brings less than the minimum rate over a stretch of that time-out
// (a server that sends a byte now and then). A failed transfer's message names the step
// ("Downloading update manifest: ...").
//
// The data directory is bounded in all: before each package download and each unpacking,
// everything it holds counts (PackageAppData::storedBytes: the manifest, every package
// whatever its name, partial and work files), and all of it stays within MaxUpdateSize, so the
// bound holds over any number of checks and servers. It is counted once, in the intake's
// worker once the manifest is stored, and the count is kept as the check stores its packages and
// archives (it holds the lock: nothing else changes the data directory meanwhile), so that the
// window's thread never walks the data directory. Only the manifest's download is bounded
// by its own limit alone, so that a new manifest can always come: once it is read and stored,
// the program file packages that the manifest it replaced named and it no longer names are
// removed, and nothing else (device packages and the
// application's package stay, see PackageAppData::removeUnnamedFilePackages). Every download
// and unpacking leaves at least FreeSpaceMargin free on the data directory's disk. Each
// download is bounded by the smallest of its own bound, what is left of MaxUpdateSize and the
// free space beyond the margin, and refused before anything is written when the size the
// server announces, or the size a file states in its archive, would pass it. The message names
// the bound that was hit.
//
// A check that fails removes what it had begun (a partial download, an archive, an unpacking);
// the packages already stored that match the manifest stay. The downloaded manifest is read, and
// the stored packages checked against it, in a worker thread (PackageManifestIntake), and file
// packages are unpacked in one, so the window goes on meanwhile. The offline check reads the
// stored manifest (up to 16 MiB of text) in such a worker as well; a downloader destroyed
// meanwhile does not wait for that reader, which only reads: it runs out on its own, and the
// program's end waits for it (PackageDroppedWorkers). The other workers are waited for (an
// unpacking told to stop first). Each worker reports through a QFutureWatcher the downloader
// owns, so nothing reports to a downloader that has gone.
//
// The data directory may lead to a folder with the user's files: the check writes, replaces and
// removes only what the record of the program's files names (PackageDataRecord), and stores
// nothing when a name it needs is held by anything else, saying so and what the user can do
// ("The update data folder ... holds old-tool.pkg, which Tarsil did not write: nothing was
// downloaded. Move it out of that folder, or ..."). A data directory that leads to the root, the
// home folder or a folder that holds either (PackageAppData::leadsToAFolderOfItsOwn) is refused
// before anything is downloaded or the lock taken.
//
// The server's host, user name and password come from PackageServerSettings; user name and
// password are set on the request's URL object (never composed into a text), and none of them
// appears in a result message.
class PackageUpdateDownloader : public QObject
{
    Q_OBJECT

public:
    // What the data directory may hold in all (as much as a repository import unpacks).
    static const qint64 MaxUpdateSize;
    // What every download and unpacking leaves free on the data directory's disk.
    static const qint64 FreeSpaceMargin;

    // arguments: the command line ("--update-staging"); the program's own by default.
    PackageUpdateDownloader(const QString& applicationName, const QString& subdirectory,
                            const QStringList& arguments = QCoreApplication::arguments());
    ~PackageUpdateDownloader() override;

    void checkOnline();
    // Reads the stored manifest in a worker thread and reports once it has been read, from a
    // later event.
    void checkOffline();
    bool isRunning() const { return m_state != Idle; }
    // Aborts the running download; the check then finishes with the abort's error text.
    void abort();

signals:
    void checkFinished(PackageUpdaterResult result);
    void checkProgress(const QString& text, int percent);

protected:
    // The bytes free for this user on the data directory's disk; -1 when unknown (then only the
    // other bounds hold). Tests put a smaller disk in its place.
    virtual qint64 availableBytes() const;
    // What the data directory may hold in all: MaxUpdateSize. Tests put a smaller bound in its
    // place.
    virtual qint64 updateBound() const;

private slots:
    void onReadyRead();
    void onAuthentication(QNetworkReply* reply, QAuthenticator* authenticator);
    void onDownloadProgress(qint64 received, qint64 total);
    void onError(QNetworkReply::NetworkError code);
    void onFinished();
    void onMetaDataChanged();
    void onStalled();
    void onRateWindow();
    void onInstalled();
    void onManifestRead();

private:
    // StoredManifest: the offline check reads the stored manifest. Searching: either check, the
    // lock taken, has what interrupted work left put in order in a worker (a data folder without
    // a record judged), before the manifest's download or reading.
    enum State { Manifest = 0, FilePackage = 1, DevicePackage = 2, Idle = 3, StoredManifest = 4, Searching = 5 };
    // Which bound a transfer's limit is.
    enum Bound { FileBound, TotalBound, DiskBound };

    // Takes the lock (only that, in this thread) for a check, online or not; false, the check
    // finished with the reason, when it cannot be taken.
    bool beginCheck(bool online);
    // Has the lock's recovery run in a worker (PackageAppData::recoverHeld); onManifestRead goes
    // on with the download of the manifest, or the reading of the stored one.
    void startRecovery();
    // The offline check's reading of the stored manifest, in a worker.
    void readStoredManifest();
    QUrl serverUrl(const QString& fileName) const;
    // Sets the limit of the next download (or unpacking) of at most cap bytes: the smallest of
    // cap, what the data directory leaves of updateBound() (unless not inAll) and the free space
    // beyond FreeSpaceMargin.
    void chooseLimit(qint64 cap, bool inAll = true);
    // Why a transfer failed at its limit: the bound the limit is.
    QString boundText() const;
    // Starts the download of fileName into output (opened), at most the limit chosen.
    void startDownload(const QString& fileName, PackageWorkFile* output);
    // Ends the running transfer with the message "<step>: <reason>".
    void failTransfer(const QString& reason);
    // Writes what the reply holds to the output file; false (with the failure set) when that goes
    // beyond the limit or cannot be written.
    bool takeData();
    // "Unable to save <what the running step saves>.", with the reason where a save met a full
    // disk (m_noRoom) or the data folder's disk has no room left: "...: the disk of the update
    // data folder <path> is full."
    QString saveFailureText() const;
    // "<kind> package <name> does not match the manifest."
    QString mismatchText() const;
    // Whether the downloaded archive of entry may be unpacked: it states the manifest's checksum
    // and a size within the bounds. False with the failure set.
    bool checkArchive(const PackageFileEntry& entry);
    // An open partial file beside path, entered in the record of the program's files
    // (PackageWorkFile); null when it cannot be made (m_noRoom then says whether the disk was
    // full).
    PackageWorkFile* temporaryFileFor(const QString& path);
    void startInstall(const PackageFileEntry& entry);
    // Runs read (a PackageManifestIntake step: the downloaded manifest taken in, or the stored
    // one read) in a worker thread; onManifestRead goes on.
    void startManifestReading(const std::function<PackageManifestIntake::Outcome()>& read);
    void startNextDownload();
    // Starts the online check's download of the manifest.
    void downloadManifest();
    void finish();
    // The reply's error text with the server's address and credentials taken out.
    QString safeErrorText(const QString& text) const;

    int m_state;
    QVector<PackageFirmwareEntry> m_deviceDownloads;
    QVector<PackageFileEntry> m_fileDownloads;
    QNetworkAccessManager* m_pManager;
    QNetworkReply* m_pReply;
    // The partial file the running download goes to.
    PackageWorkFile* m_pOutputFile;
    qint64 m_limit;
    // The running transfer's own bound, and which bound m_limit is.
    qint64 m_cap;
    Bound m_bound;
    qint64 m_received;
    // What m_received was when the running stretch of the minimum rate began.
    qint64 m_windowStart;
    // Names the running download in failure messages.
    QString m_failureStep;
    QTimer* m_pStallTimer;
    QTimer* m_pRateTimer;
    // The downloaded archive of the file package being unpacked (a partial file of the
    // program's, removed when it goes).
    std::unique_ptr<PackageWorkFile> m_pArchive;
    // The worker that unpacks a file package, and what it found.
    QFutureWatcher<void>* m_pInstaller;
    std::atomic<bool> m_installCancelled;
    std::atomic<bool> m_installOk;
    std::atomic<bool> m_installNoRoom{false};
    // Whether a save of this check failed for a full disk (or the user's share of it).
    bool m_noRoom = false;
    // What the data directory holds (counted by the intake, then kept as packages are stored),
    // the size of the file package's archive while it lies there, and of the package its
    // unpacking replaces.
    qint64 m_storedBytes = 0;
    qint64 m_archiveBytes = 0;
    qint64 m_replacedBytes = 0;
    // The worker that reads the downloaded manifest, and what it found.
    QFutureWatcher<void>* m_pManifestReader;
    std::shared_ptr<PackageManifestIntake::Outcome> m_manifestOutcome;
    std::atomic<bool> m_readCancelled;
    // Whether the running check is the online one.
    bool m_online = false;
    PackageUpdaterResult m_result;
    QString m_applicationName;
    QString m_subdirectory;
    QString m_stepText;
    QStringList m_arguments;
    PackageServerSettings m_server;
};
