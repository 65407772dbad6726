#pragma once

#include "update/PackageUpdaterResult.h"

#include <QCoreApplication>
#include <QStringList>
#include <QWidget>

#include <memory>

class PackageUpdateDownloader;
class QLabel;
class QPushButton;

// The update line of the main widget. checkForUpdates runs the update check (online or offline
// as the setting "OnlineUpdateCheck" was at construction) and shows its progress and outcome;
// when the data directory holds a newer program, it says so and offers the release notes.
// offerUpdate, at window close, offers to install that version and starts the self-update
// program ("<application name>Updater" in the program's directory) with the data directory as
// its argument, once the stored program package matches the manifest.
class PackageInfoWidget : public QWidget
{
    Q_OBJECT

public:
    // arguments: the command line handed to the update check ("--update-staging").
    PackageInfoWidget(bool onlineUpdateCheck, const QString& applicationName, const QString& subdirectory,
                      int majorVersion, int minorVersion,
                      const QStringList& arguments = QCoreApplication::arguments());
    ~PackageInfoWidget() override;

    void checkForUpdates();
    void offerUpdate();

    // The self-update program: the program directory + "/" + application name + "Updater" with
    // the platform's executable suffix.
    QString updaterPath() const;

private slots:
    void onUpdateCheckFinished(PackageUpdaterResult result);
    void onUpdateProgress(QString text, int percent);
    void onShowReleaseNotes();

private:
    void showOnlyWhenSaying();
    // Whether the stored program package is the one the stored manifest names.
    bool programPackageMatches() const;

    bool m_onlineUpdateCheck;
    QString m_applicationName;
    QString m_subdirectory;
    int m_majorVersion;
    int m_minorVersion;
    QStringList m_arguments;
    std::shared_ptr<PackageUpdateDownloader> m_downloader;
    QLabel* m_pLabel;
    QPushButton* m_pReleaseNotesButton;
};
