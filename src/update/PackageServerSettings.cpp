/*
 * Takes one snapshot of the update settings while the object is constructed; the accessors then
 * return those copies, so a later change in the store shows only in a new object. Text values are
 * taken as stored, with a default standing in for an absent key. The two numbers are also
 * range-checked, which lets the downloader compute with them unchecked.
 */
#include "update/PackageServerSettings.h"

#include "settings/TarsilSettingsFile.h"
#include "update/PackageFirmwareUpdater.h"

#include <QSettings>

const char* const PackageServerSettings::ServerHostKey = "Update/ServerHost";
const char* const PackageServerSettings::ServerUserKey = "Update/ServerUser";
const char* const PackageServerSettings::ServerPasswordKey = "Update/ServerPassword";
const char* const PackageServerSettings::ArchivePasswordKey = "Update/ArchivePassword";
const char* const PackageServerSettings::DownloadTimeoutKey = "Update/DownloadTimeout";
const int PackageServerSettings::DefaultDownloadTimeout = 30;
const char* const PackageServerSettings::MinimumDownloadRateKey = "Update/MinimumDownloadRate";
const int PackageServerSettings::DefaultMinimumDownloadRate = 1;

namespace {

// The values the program ships with; they match the server and the archives made for it.
const char* const DefaultServerHost = "ftp.orvane.com";
const char* const DefaultServerUser = "tarsil-update";
const char* const DefaultServerPassword = "w4Zk3AcW2dCz5YkB";
const char* const DefaultArchivePassword = "N8qT3vX6bK2mR7p";

} // namespace

PackageServerSettings::PackageServerSettings()
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvane"),
                          QStringLiteral("Tarsil"));
    // Comes before the first value is read, as the file may hold the passwords.
    TarsilSettingsFile::restrictToOwner(store.fileName());
    m_serverHost = store.value(QLatin1String(ServerHostKey), QLatin1String(DefaultServerHost)).toString();
    m_userName = store.value(QLatin1String(ServerUserKey), QLatin1String(DefaultServerUser)).toString();
    m_password = store.value(QLatin1String(ServerPasswordKey), QLatin1String(DefaultServerPassword)).toString();
    m_archivePassword =
        store.value(QLatin1String(ArchivePasswordKey), QLatin1String(DefaultArchivePassword)).toString().toUtf8();
    m_makerWebAddress = store.value(QLatin1String(PackageFirmwareUpdater::MakerWebAddressKey),
                                    QLatin1String(PackageFirmwareUpdater::DefaultMakerWebAddress))
                            .toString();
    bool ok = false;
    const int timeout = store.value(QLatin1String(DownloadTimeoutKey), DefaultDownloadTimeout).toInt(&ok);
    // The upper end also keeps the downloader's milliseconds within an int: 86400 * 1000 =
    // 86,400,000. A stored 86400 is kept, while 86401, 0 or "abc" gives 30.
    m_downloadTimeout = ok && timeout >= 1 && timeout <= 24 * 3600 ? timeout : DefaultDownloadTimeout;
    const int rate = store.value(QLatin1String(MinimumDownloadRateKey), DefaultMinimumDownloadRate).toInt(&ok);
    // toInt has set ok anew, so a timeout that did not parse does not spoil a good rate.
    m_minimumDownloadRate = ok && rate >= 1 && rate <= 1024 * 1024 ? rate : DefaultMinimumDownloadRate;
}
