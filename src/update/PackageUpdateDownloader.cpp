#include "update/PackageUpdateDownloader.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDecompressor.h"
#include "update/PackageUpdaterManifest.h"

#include <QAuthenticator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

const char* const ServerWord = "the update server";

} // namespace

PackageUpdateDownloader::PackageUpdateDownloader(const QString& applicationName, const QString& subdirectory,
                                                 const QStringList& arguments)
    : m_state(Idle), m_pManager(new QNetworkAccessManager(this)), m_pReply(nullptr), m_pOutputFile(nullptr),
      m_applicationName(applicationName), m_subdirectory(subdirectory), m_arguments(arguments)
{
    connect(m_pManager, &QNetworkAccessManager::authenticationRequired, this,
            &PackageUpdateDownloader::onAuthentication);
}

PackageUpdateDownloader::~PackageUpdateDownloader()
{
    if (m_state == Idle)
        return;
    // Destroyed in the middle of a check: end the download quietly, leave no partial archive
    // and give the lock back.
    if (m_pReply) {
        m_pReply->disconnect(this);
        m_pReply->abort();
    }
    if (m_pOutputFile) {
        delete m_pOutputFile;
        m_pOutputFile = nullptr;
    }
    if (m_state == FilePackage && !m_fileDownloads.isEmpty())
        PackageAppData(m_applicationName, m_subdirectory).installFilePackage(m_fileDownloads.last(), false);
    PackageAppData::unlock();
}

bool PackageUpdateDownloader::beginCheck()
{
    m_result = PackageUpdaterResult();
    m_fileDownloads.clear();
    m_deviceDownloads.clear();
    if (!PackageAppData::tryLock()) {
        m_result.setError(QStringLiteral("Update packages are currently in use."));
        emit checkFinished(m_result);
        return false;
    }
    return true;
}

void PackageUpdateDownloader::checkOnline()
{
    if (isRunning())
        return;
    if (!beginCheck())
        return;
    // Makes sure the data directory exists.
    PackageAppData data(m_applicationName, m_subdirectory);
    m_state = Manifest;
    m_stepText = QStringLiteral("Downloading update manifest");
    startDownload(m_applicationName + QStringLiteral(".pkm"));
}

void PackageUpdateDownloader::checkOffline()
{
    if (isRunning())
        return;
    if (!beginCheck())
        return;
    const PackageAppData data(m_applicationName, m_subdirectory);
    const QString visit = QStringLiteral(" Check for updates online or visit ") + m_server.makerWebAddress()
                          + QLatin1Char('.');
    if (!data.manifestExists()) {
        m_result.setError(QStringLiteral("Update information not available.") + visit);
    } else {
        const QByteArray manifest = data.readManifest();
        if (manifest.isEmpty())
            m_result.setError(QStringLiteral("Invalid update information.") + visit);
        else
            m_result = PackageUpdaterManifest().parse(manifest, m_applicationName);
    }
    PackageAppData::unlock();
    emit checkFinished(m_result);
}

void PackageUpdateDownloader::abort()
{
    if (m_state != Idle && m_pReply)
        m_pReply->abort();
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

void PackageUpdateDownloader::startDownload(const QString& fileName)
{
    m_pReply = m_pManager->get(QNetworkRequest(serverUrl(fileName)));
    connect(m_pReply, &QNetworkReply::downloadProgress, this, &PackageUpdateDownloader::onDownloadProgress);
    connect(m_pReply, &QNetworkReply::finished, this, &PackageUpdateDownloader::onFinished);
    connect(m_pReply, &QNetworkReply::errorOccurred, this, &PackageUpdateDownloader::onError);
    connect(m_pReply, &QNetworkReply::readyRead, this, &PackageUpdateDownloader::onReadyRead);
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
    // An unknown total (-1) or an empty file gives no percentage.
    if (total <= 0)
        return;
    emit checkProgress(m_stepText, int(received * 100 / total));
}

void PackageUpdateDownloader::onError(QNetworkReply::NetworkError)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply)
        m_result.setError(safeErrorText(reply->errorString()));
}

void PackageUpdateDownloader::onReadyRead()
{
    if (m_state == FilePackage && m_pOutputFile && m_pReply)
        m_pOutputFile->write(m_pReply->readAll());
}

void PackageUpdateDownloader::onFinished()
{
    if (!m_pReply || sender() != m_pReply)
        return;
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (m_result.ok) {
        switch (m_state) {
        case Manifest: {
            QString refusal;
            const QByteArray manifest = PackageDecompressor::uncompress(m_pReply->readAll(),
                                                                        PackageDecompressor::ManifestLimit, &refusal);
            if (refusal.isEmpty())
                m_result = PackageUpdaterManifest().parse(manifest, m_applicationName);
            else
                m_result.setError(UpdaterManifest::invalidText() + QLatin1Char(' ') + refusal);
            if (m_result.ok) {
                data.writeManifest(manifest);
                collectFileDownloads();
                collectDeviceDownloads();
                startNextDownload();
            } else {
                m_state = Idle;
            }
            break;
        }
        case DevicePackage: {
            const QByteArray bytes = m_pReply->readAll();
            const PackageFirmwareEntry entry = m_deviceDownloads.last();
            const DeviceProductId id(entry.deviceId, entry.deviceVersion);
            // Only a package that matches the manifest is kept.
            if (bytesCrc32(bytes) == entry.checksum && data.writeFirmwarePackage(id, bytes)) {
                m_deviceDownloads.removeLast();
                startNextDownload();
            } else {
                m_result.setError(
                    QStringLiteral("Unable to save device package %1.").arg(PackageAppData::firmwarePackageName(id)));
                m_state = Idle;
            }
            break;
        }
        case FilePackage: {
            m_pOutputFile->write(m_pReply->readAll());
            m_pOutputFile->flush();
            m_pOutputFile->close();
            delete m_pOutputFile;
            m_pOutputFile = nullptr;
            const PackageFileEntry entry = m_fileDownloads.last();
            if (data.installFilePackage(entry, true)) {
                m_fileDownloads.removeLast();
                startNextDownload();
            } else {
                m_result.setError(QStringLiteral("Unable to save file package %1.").arg(entry.archiveName()));
                m_state = Idle;
            }
            break;
        }
        default:
            m_state = Idle;
            break;
        }
    } else {
        if (m_state == FilePackage) {
            delete m_pOutputFile;
            m_pOutputFile = nullptr;
            if (!m_fileDownloads.isEmpty())
                data.installFilePackage(m_fileDownloads.last(), false);
        }
        m_state = Idle;
    }
    if (m_state == Idle)
        finish();
}

void PackageUpdateDownloader::finish()
{
    delete m_pOutputFile;
    m_pOutputFile = nullptr;
    // Replies stay children of the network manager until the downloader goes.
    m_pReply = nullptr;
    PackageAppData::unlock();
    emit checkFinished(m_result);
}

void PackageUpdateDownloader::collectFileDownloads()
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    for (const PackageFileEntry& entry : qAsConst(m_result.files)) {
        bool ok = false;
        if (!data.packageExists(entry) || data.packageChecksum(entry, &ok) != entry.checksum || !ok)
            m_fileDownloads.append(entry);
    }
}

void PackageUpdateDownloader::collectDeviceDownloads()
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    m_deviceDownloads.clear();
    for (const PackageFirmwareEntry& entry : qAsConst(m_result.firmware)) {
        const DeviceProductId id(entry.deviceId, entry.deviceVersion);
        bool ok = false;
        if (!data.firmwarePackageExists(id) || data.firmwarePackageChecksum(id, &ok) != entry.checksum || !ok)
            m_deviceDownloads.append(entry);
    }
}

void PackageUpdateDownloader::startNextDownload()
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (!m_deviceDownloads.isEmpty()) {
        m_state = DevicePackage;
        m_stepText = QStringLiteral("Downloading device packages");
        const PackageFirmwareEntry& entry = m_deviceDownloads.last();
        startDownload(PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)));
        return;
    }
    if (!m_fileDownloads.isEmpty()) {
        m_state = FilePackage;
        delete m_pOutputFile;
        const PackageFileEntry& entry = m_fileDownloads.last();
        m_pOutputFile = new QFile(data.archivePath(entry));
        if (m_pOutputFile->open(QIODevice::WriteOnly)) {
            m_stepText = QStringLiteral("Downloading file package %1").arg(entry.archiveName());
            startDownload(entry.archiveName());
        } else {
            m_result.setError(QStringLiteral("Unable to save file package %1.").arg(entry.archiveName()));
            delete m_pOutputFile;
            m_pOutputFile = nullptr;
            m_state = Idle;
        }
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
                safe.replace(address, fileName);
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
