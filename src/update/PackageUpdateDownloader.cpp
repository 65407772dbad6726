#include "update/PackageUpdateDownloader.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDroppedWorkers.h"
#include "update/PackageManifestIntake.h"
#include "update/PackageWorkFile.h"
#include "update/RegularFileDescriptor.h"
#include "settings/XmlScriptAttribute.h"
#include "zip/ZipArchiveReader.h"

#include <QAuthenticator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent>

namespace {

const char* const ServerWord = "the update server";

// "1 GiB", "64 MiB", "512 KiB" or "100 bytes": the largest unit that names the size exactly.
QString sizeText(qint64 bytes)
{
    if (bytes > 0 && bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes > 0 && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

const qint64 PackageUpdateDownloader::MaxUpdateSize = qint64(1) << 30;
const qint64 PackageUpdateDownloader::FreeSpaceMargin = qint64(64) << 20;

PackageUpdateDownloader::PackageUpdateDownloader(const QString& applicationName, const QString& subdirectory,
                                                 const QStringList& arguments)
    : m_state(Idle), m_pManager(new QNetworkAccessManager(this)), m_pReply(nullptr), m_pOutputFile(nullptr),
      m_limit(0), m_cap(0), m_bound(FileBound), m_received(0), m_windowStart(0),
      m_pStallTimer(new QTimer(this)), m_pRateTimer(new QTimer(this)), m_pInstaller(nullptr), m_installCancelled(false),
      m_installOk(false), m_pManifestReader(nullptr), m_readCancelled(false), m_applicationName(applicationName),
      m_subdirectory(subdirectory), m_arguments(arguments)
{
    connect(m_pManager, &QNetworkAccessManager::authenticationRequired, this,
            &PackageUpdateDownloader::onAuthentication);
    m_pStallTimer->setSingleShot(true);
    m_pStallTimer->setInterval(m_server.downloadTimeout() * 1000);
    connect(m_pStallTimer, &QTimer::timeout, this, &PackageUpdateDownloader::onStalled);
    // The minimum rate is measured over stretches as long as the time-out.
    m_pRateTimer->setInterval(m_server.downloadTimeout() * 1000);
    connect(m_pRateTimer, &QTimer::timeout, this, &PackageUpdateDownloader::onRateWindow);
}

PackageUpdateDownloader::~PackageUpdateDownloader()
{
    if (m_state == Idle)
        return;
    // Destroyed in the middle of a check: end the download (or the unpacking) quietly, leave no
    // partial file and give the lock back.
    m_pStallTimer->stop();
    m_pRateTimer->stop();
    if (m_pInstaller) {
        m_installCancelled = true;
        m_pInstaller->waitForFinished();
        delete m_pInstaller;
        m_pInstaller = nullptr;
    }
    if (m_pManifestReader && m_state == StoredManifest) {
        // The offline check's reader only reads the stored manifest: it is not waited for but let
        // run out (what it read, which it holds, goes with it), and the program's end waits for
        // it. Its watcher goes now: it reports to nobody.
        PackageDroppedWorkers::keep(m_pManifestReader->future());
        delete m_pManifestReader;
        m_pManifestReader = nullptr;
    } else if (m_pManifestReader) {
        // The online check's worker stops between two files, before it stores anything.
        m_readCancelled = true;
        m_pManifestReader->waitForFinished();
        delete m_pManifestReader;
        m_pManifestReader = nullptr;
    }
    if (m_pReply) {
        m_pReply->disconnect(this);
        m_pReply->abort();
    }
    if (m_pOutputFile) {
        delete m_pOutputFile;
        m_pOutputFile = nullptr;
    }
    // The archive goes with its partial file.
    m_pArchive.reset();
    PackageAppData::unlock();
}

bool PackageUpdateDownloader::beginCheck(bool online)
{
    m_result = PackageUpdaterResult();
    m_fileDownloads.clear();
    m_deviceDownloads.clear();
    m_noRoom = false;
    m_online = online;
    QString why;
    // The lock alone here, in the window's thread: what interrupted work left, and what a data
    // folder without a record holds, is seen to in a worker (startRecovery).
    if (!PackageAppData::takeLock(&why)) {
        m_result.setError(why.isEmpty() ? QStringLiteral("Update packages are currently in use.") : why);
        emit checkFinished(m_result);
        return false;
    }
    return true;
}

void PackageUpdateDownloader::startRecovery()
{
    // Finishing what interrupted work left, and judging a data folder without a record (which
    // may hold anything, of any size), take a while: a worker does it, and the window goes on.
    // The close stops the search between two of its steps (and waits for no more).
    m_state = Searching;
    const QString applicationName = m_applicationName;
    const QString subdirectory = m_subdirectory;
    const bool online = m_online;
    const std::atomic<bool>* cancelled = &m_readCancelled;
    startManifestReading([applicationName, subdirectory, online, cancelled] {
        PackageManifestIntake::Outcome outcome;
        const PackageAppData data(applicationName, subdirectory);
        data.recoverHeld(cancelled);
        // The online check writes: not where the search could not list a folder (what it holds
        // is unknown). The offline check only reads.
        const QString unreadable = data.unreadableRefusal(QStringLiteral("downloaded"));
        if (online && !unreadable.isEmpty())
            outcome.result.setError(unreadable);
        return outcome;
    });
}

void PackageUpdateDownloader::checkOnline()
{
    if (isRunning())
        return;
    // Makes sure the data directory exists.
    const PackageAppData data(m_applicationName, m_subdirectory);
    // A data folder that leads to the root or the home folder holds the user's files: nothing is
    // downloaded into it, nor the lock's file made there.
    if (!data.leadsToAFolderOfItsOwn()) {
        m_result = PackageUpdaterResult();
        m_result.setError(data.notAFolderOfItsOwnRefusal(QStringLiteral("downloaded")));
        emit checkFinished(m_result);
        return;
    }
    if (!beginCheck(true))
        return;
    // Without the record of what the program wrote there, nothing may be written (only the
    // record's own file is looked at here: the recovery judges a data folder without one).
    if (!PackageDataRecord(data.dataDirectory(), data.applicationName()).isUsable()) {
        m_result.setError(PackageDataRecord::refusalText(data.dataDirectory(), {PackageDataRecord::FileName},
                                                         QStringLiteral("downloaded")));
        finish();
        return;
    }
    m_stepText = QStringLiteral("Downloading update manifest");
    m_failureStep = m_stepText;
    startRecovery();
}

void PackageUpdateDownloader::downloadManifest()
{
    m_state = Manifest;
    const PackageAppData data(m_applicationName, m_subdirectory);
    // The manifest alone is not held back by what the data directory holds already: a new one
    // can always come, and free what the last one named.
    chooseLimit(PackageAppData::MaxManifestSize, false);
    if (m_limit <= 0) {
        m_result.setError(m_failureStep + QStringLiteral(": ") + boundText());
        m_state = Idle;
        finish();
        return;
    }
    PackageWorkFile* output = temporaryFileFor(data.manifestPath());
    if (!output) {
        m_result.setError(saveFailureText());
        m_state = Idle;
        finish();
        return;
    }
    startDownload(m_applicationName + QStringLiteral(".pkm"), output);
}

void PackageUpdateDownloader::checkOffline()
{
    if (isRunning())
        return;
    if (!beginCheck(false))
        return;
    m_failureStep = QStringLiteral("Reading update manifest");
    startRecovery();
}

void PackageUpdateDownloader::readStoredManifest()
{
    // A stored manifest may hold 16 MiB of text: it is read in a worker, as the online check
    // reads the one it downloads, and onManifestRead reports.
    m_state = StoredManifest;
    const QString applicationName = m_applicationName;
    const QString subdirectory = m_subdirectory;
    const QString visit = QStringLiteral(" Check for updates online or visit ") + m_server.makerWebAddress()
                          + QLatin1Char('.');
    startManifestReading([applicationName, subdirectory, visit] {
        return PackageManifestIntake::readStored(applicationName, subdirectory, visit);
    });
}

void PackageUpdateDownloader::abort()
{
    if (m_state == Idle)
        return;
    if (m_pReply)
        m_pReply->abort();
    else if (m_pInstaller)
        m_installCancelled = true;
    else if (m_pManifestReader)
        m_readCancelled = true;
}

PackageWorkFile* PackageUpdateDownloader::temporaryFileFor(const QString& path)
{
    // Beside the final file, so that it can take its place in one step.
    auto* file = new PackageWorkFile(PackageAppData(m_applicationName, m_subdirectory), QFileInfo(path).fileName());
    if (file->make())
        return file;
    m_noRoom = m_noRoom || file->lacksRoom();
    delete file;
    return nullptr;
}

QUrl PackageUpdateDownloader::serverUrl(const QString& fileName) const
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    // "host" or "host:port".
    url.setAuthority(m_server.serverHost());
    url.setUserName(m_server.userName());
    url.setPassword(m_server.password());
    QString path = m_arguments.contains(QStringLiteral("--update-staging")) ? QStringLiteral("/staging/win32/")
                                                                           : QStringLiteral("/downloads/win32/");
    if (!m_subdirectory.isEmpty())
        path += m_subdirectory + QLatin1Char('/');
    url.setPath(path + fileName);
    return url;
}

qint64 PackageUpdateDownloader::availableBytes() const
{
    const QStorageInfo storage(PackageAppData(m_applicationName, m_subdirectory).dataDirectory());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

qint64 PackageUpdateDownloader::updateBound() const
{
    return MaxUpdateSize;
}

void PackageUpdateDownloader::chooseLimit(qint64 cap, bool inAll)
{
    m_cap = cap;
    m_limit = cap;
    m_bound = FileBound;
    const qint64 left = inAll ? updateBound() - m_storedBytes : cap;
    if (left < m_limit) {
        m_limit = left;
        m_bound = TotalBound;
    }
    const qint64 available = availableBytes();
    if (available >= 0 && available - FreeSpaceMargin < m_limit) {
        m_limit = available - FreeSpaceMargin;
        m_bound = DiskBound;
    }
}

QString PackageUpdateDownloader::boundText() const
{
    QString why;
    switch (m_bound) {
    case TotalBound:
        why = QStringLiteral("the files of this update would take more than the %1 allowed in all.")
                  .arg(sizeText(updateBound()));
        break;
    case DiskBound:
        why = QStringLiteral("not enough free disk space; %1 must stay free beside the update data.")
                  .arg(sizeText(FreeSpaceMargin));
        break;
    default:
        why = QStringLiteral("the file is larger than the %1 allowed.").arg(sizeText(m_cap));
        break;
    }
    return why;
}

void PackageUpdateDownloader::startDownload(const QString& fileName, PackageWorkFile* output)
{
    delete m_pOutputFile;
    m_pOutputFile = output;
    m_received = 0;
    m_windowStart = 0;
    m_pReply = m_pManager->get(QNetworkRequest(serverUrl(fileName)));
    connect(m_pReply, &QNetworkReply::downloadProgress, this, &PackageUpdateDownloader::onDownloadProgress);
    connect(m_pReply, &QNetworkReply::finished, this, &PackageUpdateDownloader::onFinished);
    connect(m_pReply, &QNetworkReply::errorOccurred, this, &PackageUpdateDownloader::onError);
    connect(m_pReply, &QNetworkReply::readyRead, this, &PackageUpdateDownloader::onReadyRead);
    connect(m_pReply, &QNetworkReply::metaDataChanged, this, &PackageUpdateDownloader::onMetaDataChanged);
    // Connecting, logging in and every block of data must each come within the time-out, and
    // each stretch of the time-out must bring the minimum rate.
    m_pStallTimer->start();
    m_pRateTimer->start();
}

void PackageUpdateDownloader::onAuthentication(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // The user name and password travel on the request's URL object (never as text). The server
    // asks here only when it refused them; offering them again would only repeat the refusal
    // (and Qt's FTP access does not survive a second login on the same connection), so the
    // authenticator stays empty and the download fails with the refusal.
    Q_UNUSED(reply);
    Q_UNUSED(authenticator);
}

void PackageUpdateDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    if (sender() != m_pReply)
        return;
    m_pStallTimer->start();
    // An unknown total (-1) or an empty file gives no percentage.
    if (total <= 0)
        return;
    if (m_pReply && total > m_limit) {
        failTransfer(boundText());
        return;
    }
    // A server may send more than it announced (until the limit stops it): never above 100 %.
    emit checkProgress(m_stepText, received >= total ? 100 : int(received * 100 / total));
}

void PackageUpdateDownloader::onMetaDataChanged()
{
    if (!m_pReply || sender() != m_pReply)
        return;
    // The size the server announces (FTP SIZE) is known before any data: a file that would pass
    // its limit is refused before anything is written.
    bool ok = false;
    const qint64 announced = m_pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > m_limit)
        failTransfer(boundText());
}

void PackageUpdateDownloader::onError(QNetworkReply::NetworkError)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // The first failure is the one told: an abort for a time-out or a size reports
    // "Operation canceled" after it.
    if (reply && reply == m_pReply && m_result.ok)
        m_result.setError(m_failureStep + QStringLiteral(": ") + safeErrorText(reply->errorString()));
}

void PackageUpdateDownloader::onStalled()
{
    if (!m_pReply)
        return;
    failTransfer(QStringLiteral("no data came from the update server for %1 s.").arg(m_server.downloadTimeout()));
}

void PackageUpdateDownloader::onRateWindow()
{
    if (!m_pReply)
        return;
    const qint64 brought = m_received - m_windowStart;
    const int rate = m_server.minimumDownloadRate();
    if (brought == 0) {
        onStalled();
    } else if (brought < qint64(rate) * 1024 * m_server.downloadTimeout()) {
        failTransfer(QStringLiteral("the update server sent less than %1 KiB/s over %2 s.")
                         .arg(rate)
                         .arg(m_server.downloadTimeout()));
    } else {
        m_windowStart = m_received;
    }
}

// A name from the manifest as the messages and the update line show it: at most its first
// characters and its length, as script values are quoted. A manifest may name a file of
// megabytes, which would freeze the window that lays the line out.
static QString shownName(const QString& name)
{
    return XmlScriptReading::quoted(name);
}

QString PackageUpdateDownloader::saveFailureText() const
{
    QString text;
    switch (m_state) {
    case DevicePackage: {
        const PackageFirmwareEntry& entry = m_deviceDownloads.last();
        text = QStringLiteral("Unable to save device package %1.")
                   .arg(PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)));
        break;
    }
    case FilePackage:
        text = QStringLiteral("Unable to save file package %1.").arg(shownName(m_fileDownloads.last().archiveName()));
        break;
    default:
        text = QStringLiteral("Unable to save the update manifest.");
        break;
    }
    // The disk itself, whatever this check was told is available.
    const PackageAppData data(m_applicationName, m_subdirectory);
    const QStorageInfo disk(data.dataDirectory());
    if (m_noRoom || (disk.isValid() && disk.bytesAvailable() == 0))
        return data.noRoomText(text);
    return text;
}

QString PackageUpdateDownloader::mismatchText() const
{
    if (m_state == DevicePackage) {
        const PackageFirmwareEntry& entry = m_deviceDownloads.last();
        return QStringLiteral("Device package %1 does not match the manifest.")
            .arg(PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)));
    }
    return QStringLiteral("File package %1 does not match the manifest.")
        .arg(shownName(m_fileDownloads.last().archiveName()));
}

bool PackageUpdateDownloader::takeData()
{
    const QByteArray bytes = m_pReply->readAll();
    if (bytes.isEmpty())
        return true;
    if (m_received + bytes.size() > m_limit) {
        m_result.setError(m_failureStep + QStringLiteral(": ") + boundText());
        return false;
    }
    if (!m_pOutputFile || m_pOutputFile->write(bytes) != bytes.size()) {
        m_noRoom = m_noRoom || (m_pOutputFile && m_pOutputFile->lacksRoom());
        m_result.setError(saveFailureText());
        return false;
    }
    m_received += bytes.size();
    return true;
}

void PackageUpdateDownloader::failTransfer(const QString& reason)
{
    if (m_result.ok)
        m_result.setError(m_failureStep + QStringLiteral(": ") + reason);
    // The reply reports the abort and finishes at once: onFinished ends the step.
    m_pReply->abort();
}

void PackageUpdateDownloader::onReadyRead()
{
    if (!m_pReply || sender() != m_pReply)
        return;
    m_pStallTimer->start();
    if (!takeData())
        m_pReply->abort();
}

void PackageUpdateDownloader::onFinished()
{
    if (!m_pReply || sender() != m_pReply)
        return;
    m_pStallTimer->stop();
    m_pRateTimer->stop();
    if (m_result.ok)
        takeData();
    m_pReply = nullptr;
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (m_result.ok && m_pOutputFile && m_pOutputFile->flushWritten()) {
        switch (m_state) {
        case Manifest: {
            m_pOutputFile->seek(0);
            const QByteArray downloaded = m_pOutputFile->readAll();
            delete m_pOutputFile;
            m_pOutputFile = nullptr;
            const QString applicationName = m_applicationName;
            const QString subdirectory = m_subdirectory;
            // Waited for when the downloader goes, which stops it between two files.
            const std::atomic<bool>* cancelled = &m_readCancelled;
            startManifestReading([applicationName, subdirectory, downloaded, cancelled] {
                return PackageManifestIntake::take(applicationName, subdirectory, downloaded, cancelled);
            });
            break;
        }
        case DevicePackage: {
            const QString downloaded = m_pOutputFile->fileName();
            m_pOutputFile->close();
            const PackageFirmwareEntry entry = m_deviceDownloads.last();
            const DeviceProductId id(entry.deviceId, entry.deviceVersion);
            // Only a package that matches the manifest is kept.
            bool readOk = false;
            const quint32 checksum = storedFileCrc32(downloaded, &readOk);
            if (readOk && checksum != entry.checksum) {
                QFile::remove(downloaded);
                m_result.setError(mismatchText());
                m_state = Idle;
            } else if (const qint64 replaced = PackageAppData::regularFileSize(data.firmwarePackagePath(id));
                       readOk && data.adoptFirmwarePackage(id, downloaded, entry.checksum)) {
                m_storedBytes += PackageAppData::regularFileSize(data.firmwarePackagePath(id)) - replaced;
                m_deviceDownloads.removeLast();
                startNextDownload();
            } else {
                QFile::remove(downloaded);
                m_result.setError(saveFailureText());
                m_state = Idle;
            }
            break;
        }
        case FilePackage: {
            // The archive stays (a partial file of the program's) until it is unpacked.
            m_pOutputFile->close();
            m_pArchive.reset(m_pOutputFile);
            m_pOutputFile = nullptr;
            m_archiveBytes = PackageAppData::regularFileSize(m_pArchive->fileName());
            m_storedBytes += m_archiveBytes;
            const PackageFileEntry entry = m_fileDownloads.last();
            if (checkArchive(entry)) {
                startInstall(entry);
            } else {
                // As after a failed unpacking: neither the archive nor the old package stays.
                m_pArchive.reset();
                data.removeProgramFile(entry.packageName());
                m_state = Idle;
            }
            break;
        }
        default:
            m_state = Idle;
            break;
        }
    } else {
        m_noRoom = m_noRoom || (m_pOutputFile && m_pOutputFile->lacksRoom());
        if (m_result.ok)
            m_result.setError(saveFailureText());
        delete m_pOutputFile;
        m_pOutputFile = nullptr;
        m_state = Idle;
    }
    if (m_state == Idle)
        finish();
}

bool PackageUpdateDownloader::checkArchive(const PackageFileEntry& entry)
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    ZipArchiveReader reader;
    qint64 size = 0;
    quint32 checksum = 0;
    if (!m_pArchive
        || reader.openArchive(RegularFileDescriptor::openRegular(m_pArchive->fileName())) != ZipArchiveReader::NoError
        || reader.entryInfo(entry.fileName(), &size, &checksum) != ZipArchiveReader::NoError) {
        m_result.setError(saveFailureText());
        return false;
    }
    reader.closeArchive();
    // The archive states the CRC-32 of the file it holds, and unpacking checks the file against
    // it: a file stated with another checksum than the manifest's is not unpacked at all.
    if (checksum != entry.checksum) {
        m_result.setError(mismatchText());
        return false;
    }
    // Unpacking never writes more than the archive states; the archive stays until it is done.
    m_failureStep = QStringLiteral("Unpacking file package %1").arg(shownName(entry.archiveName()));
    chooseLimit(PackageAppData::MaxFilePackageSize);
    if (size > m_limit) {
        m_result.setError(m_failureStep + QStringLiteral(": ") + boundText());
        return false;
    }
    return true;
}

void PackageUpdateDownloader::startManifestReading(const std::function<PackageManifestIntake::Outcome()>& read)
{
    // Reading a manifest of megabytes and checksumming the stored packages takes a while: it runs
    // in a worker thread that touches files only, and onManifestRead goes on in this thread.
    m_readCancelled = false;
    auto outcome = std::make_shared<PackageManifestIntake::Outcome>();
    m_manifestOutcome = outcome;
    m_pManifestReader = new QFutureWatcher<void>(this);
    connect(m_pManifestReader, &QFutureWatcher<void>::finished, this, &PackageUpdateDownloader::onManifestRead,
            Qt::QueuedConnection);
    m_pManifestReader->setFuture(QtConcurrent::run([read, outcome] { *outcome = read(); }));
}

void PackageUpdateDownloader::onManifestRead()
{
    if (!m_pManifestReader)
        return;
    m_pManifestReader->waitForFinished();
    delete m_pManifestReader;
    m_pManifestReader = nullptr;
    const std::shared_ptr<PackageManifestIntake::Outcome> outcome = std::move(m_manifestOutcome);
    if (m_state == Searching) {
        if (!m_readCancelled && outcome->result.ok) {
            if (m_online)
                downloadManifest();
            else
                readStoredManifest();
            return;
        }
        if (m_readCancelled)
            m_result.setError(m_failureStep + QStringLiteral(": Operation canceled"));
        else
            m_result = outcome->result;
        m_state = Idle;
        finish();
        return;
    }
    m_result = outcome->result;
    if (m_readCancelled) {
        m_result.setError(m_failureStep + QStringLiteral(": Operation canceled"));
        m_state = Idle;
    } else if (m_state == StoredManifest) {
        // The offline check only reads.
        m_state = Idle;
    } else if (m_result.ok) {
        m_fileDownloads = outcome->fileDownloads;
        m_deviceDownloads = outcome->deviceDownloads;
        m_storedBytes = outcome->storedBytes;
        startNextDownload();
    } else {
        m_state = Idle;
    }
    if (m_state == Idle)
        finish();
}

void PackageUpdateDownloader::startInstall(const PackageFileEntry& entry)
{
    // Unpacking may take a while: it runs in a worker thread that touches files only, and
    // onInstalled goes on in this thread.
    m_installCancelled = false;
    m_installOk = false;
    m_installNoRoom = false;
    const QString applicationName = m_applicationName;
    const QString subdirectory = m_subdirectory;
    std::atomic<bool>* cancelled = &m_installCancelled;
    std::atomic<bool>* ok = &m_installOk;
    std::atomic<bool>* noRoom = &m_installNoRoom;
    const QString archive = m_pArchive ? m_pArchive->fileName() : QString();
    m_replacedBytes = PackageAppData::regularFileSize(PackageAppData(m_applicationName, m_subdirectory).packagePath(entry));
    m_pInstaller = new QFutureWatcher<void>(this);
    connect(m_pInstaller, &QFutureWatcher<void>::finished, this, &PackageUpdateDownloader::onInstalled,
            Qt::QueuedConnection);
    m_pInstaller->setFuture(QtConcurrent::run([applicationName, subdirectory, entry, archive, cancelled, ok, noRoom] {
        bool full = false;
        *ok = PackageAppData(applicationName, subdirectory)
                  .installFilePackage(entry, archive, [cancelled](qint64) { return !*cancelled; }, &full);
        *noRoom = full;
    }));
}

void PackageUpdateDownloader::onInstalled()
{
    if (!m_pInstaller)
        return;
    m_pInstaller->waitForFinished();
    delete m_pInstaller;
    m_pInstaller = nullptr;
    // Unpacked or not, the archive has done its part.
    m_pArchive.reset();
    const PackageFileEntry entry = m_fileDownloads.last();
    if (m_installOk) {
        m_storedBytes += PackageAppData::regularFileSize(PackageAppData(m_applicationName, m_subdirectory).packagePath(entry))
                         - m_replacedBytes - m_archiveBytes;
        m_fileDownloads.removeLast();
        startNextDownload();
    } else {
        m_noRoom = m_noRoom || (m_installNoRoom && !m_installCancelled);
        if (m_installCancelled)
            m_result.setError(
                QStringLiteral("Unpacking file package %1: Operation canceled").arg(shownName(entry.archiveName())));
        else
            m_result.setError(saveFailureText());
        m_state = Idle;
    }
    if (m_state == Idle)
        finish();
}

void PackageUpdateDownloader::finish()
{
    m_pStallTimer->stop();
    m_pRateTimer->stop();
    delete m_pOutputFile;
    m_pOutputFile = nullptr;
    m_pArchive.reset();
    // Replies stay children of the network manager until the downloader goes.
    m_pReply = nullptr;
    PackageAppData::unlock();
    emit checkFinished(m_result);
}

void PackageUpdateDownloader::startNextDownload()
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (!m_deviceDownloads.isEmpty()) {
        m_state = DevicePackage;
        m_stepText = QStringLiteral("Downloading device packages");
        const PackageFirmwareEntry& entry = m_deviceDownloads.last();
        const DeviceProductId id(entry.deviceId, entry.deviceVersion);
        const QString name = PackageAppData::firmwarePackageName(id);
        m_failureStep = QStringLiteral("Downloading device package %1").arg(name);
        chooseLimit(PackageAppData::MaxDevicePackageSize);
        if (m_limit <= 0) {
            m_result.setError(m_failureStep + QStringLiteral(": ") + boundText());
            m_state = Idle;
            return;
        }
        PackageWorkFile* output = temporaryFileFor(data.firmwarePackagePath(id));
        if (!output) {
            m_result.setError(saveFailureText());
            m_state = Idle;
            return;
        }
        startDownload(name, output);
        return;
    }
    if (!m_fileDownloads.isEmpty()) {
        m_state = FilePackage;
        delete m_pOutputFile;
        m_pOutputFile = nullptr;
        const PackageFileEntry& entry = m_fileDownloads.last();
        m_stepText = QStringLiteral("Downloading file package %1").arg(shownName(entry.archiveName()));
        m_failureStep = m_stepText;
        chooseLimit(PackageAppData::MaxFilePackageSize);
        if (m_limit <= 0) {
            m_result.setError(m_failureStep + QStringLiteral(": ") + boundText());
            m_state = Idle;
            return;
        }
        // A partial file beside the archive's name, entered in the record with its token first
        // and made anew, so nothing is written through a link or waits; it stays until the
        // archive is unpacked.
        PackageWorkFile* output = temporaryFileFor(data.archivePath(entry));
        if (!output) {
            m_result.setError(saveFailureText());
            m_state = Idle;
            return;
        }
        startDownload(entry.archiveName(), output);
        return;
    }
    m_state = Idle;
}

QString PackageUpdateDownloader::safeErrorText(const QString& text) const
{
    QString safe = text;
    // Addresses first (whole, then the host alone), then any credential that shows.
    const QUrl url = m_pReply ? m_pReply->url() : QUrl();
    if (url.isValid()) {
        const QString fileName = url.fileName();
        for (const QUrl::FormattingOptions options :
             {QUrl::FormattingOptions(QUrl::PrettyDecoded), QUrl::FormattingOptions(QUrl::FullyEncoded),
              QUrl::FormattingOptions(QUrl::RemoveUserInfo), QUrl::FormattingOptions(QUrl::RemovePassword)}) {
            const QString address = url.toString(options);
            if (!address.isEmpty())
                safe.replace(address, shownName(fileName));
        }
    }
    for (const QString& host : {m_server.serverHost(), serverUrl(QString()).host()}) {
        if (!host.isEmpty())
            safe.replace(host, QLatin1String(ServerWord));
    }
    for (const QString& secret : {m_server.password(), m_server.userName()}) {
        if (!secret.isEmpty())
            safe.replace(secret, QStringLiteral("***"));
    }
    return safe;
}
