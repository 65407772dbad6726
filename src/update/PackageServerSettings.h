#pragma once

#include <QByteArray>
#include <QString>

// The secrets of the application updates: the update server's host, the FTP user name and
// password, and the password of the repository and package archives. They must match the server
// and the archives made for the program, so they are settings (QSettings, organisation
// "Orvane", application "Tarsil") whose defaults are the values the program ships with:
//
//   "Update/ServerHost"       host name, optionally followed by ":" and a port
//   "Update/ServerUser"       FTP user name
//   "Update/ServerPassword"   FTP password
//   "Update/ArchivePassword"  password of the zip archives (traditional zip encryption)
//   "Update/DownloadTimeout"  seconds a download may bring no data before it is aborted (30)
//   "Update/MinimumDownloadRate"
//                             KiB/s a download must bring on average over each stretch of
//                             DownloadTimeout seconds, or it is aborted (1)
//
// The maker's web address named in messages is "Update/MakerWebAddress", as for the firmware
// check. The program only reads these values and never logs or shows the secrets. Reading them
// narrows the settings file to its owner.
class PackageServerSettings
{
public:
    static const char* const ServerHostKey;
    static const char* const ServerUserKey;
    static const char* const ServerPasswordKey;
    static const char* const ArchivePasswordKey;
    static const char* const DownloadTimeoutKey;
    static const int DefaultDownloadTimeout;
    static const char* const MinimumDownloadRateKey;
    static const int DefaultMinimumDownloadRate;

    // Loads the stored values (defaults for absent keys).
    PackageServerSettings();

    QString serverHost() const { return m_serverHost; }
    QString userName() const { return m_userName; }
    QString password() const { return m_password; }
    QByteArray archivePassword() const { return m_archivePassword; }
    QString makerWebAddress() const { return m_makerWebAddress; }
    // In seconds, at least 1; a value that is no whole number from 1 to a day gives the default.
    int downloadTimeout() const { return m_downloadTimeout; }
    // In KiB/s, at least 1; a value that is no whole number from 1 to 1048576 (1 GiB/s) gives
    // the default.
    int minimumDownloadRate() const { return m_minimumDownloadRate; }

private:
    QString m_serverHost;
    QString m_userName;
    QString m_password;
    QByteArray m_archivePassword;
    QString m_makerWebAddress;
    int m_downloadTimeout;
    int m_minimumDownloadRate;
};
