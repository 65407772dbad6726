#pragma once

#include "update/PackageUpdateOffer.h"
#include "update/PackageUpdaterResult.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QStringList>
#include <QWidget>

#include <atomic>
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
//
// Nothing of this reads the stored manifest or a package in the window's thread: the check reads
// the manifest in a worker, and once it has reported, what it read is judged in another
// (PackageUpdateOffer: which program is stored, its notes, whether the program package holds the
// manifest's checksum). The release notes shown are those the check read, and the close decides
// from that judgement alone, so that the window goes away at once: it only looks up that the
// program package is still the file that was checksummed.
//
// Nothing here waits for a worker either. The judge reports through a QFutureWatcher the widget
// owns; a judgement that a newer check (or the widget's end) makes needless loses its watcher,
// reads no further (a package may be a file of any size) and runs to its end unwatched: it only
// reads files and owns what it finds, which is never shown, and a close that comes before the
// judgement is done offers nothing. The program's end
// waits for such a judge (PackageDroppedWorkers): none runs on once the application object is
// gone.
//
// checkStored runs the offline check whatever the setting, as after a repository import (this
// Tarsil's, or another's that this one's was refused for): the line and the offer at close then
// follow what the data directory holds now, a newer program or not. A check still running is left
// to report that itself.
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
    // Reads what the data directory holds (the offline check) and shows it.
    void checkStored();
    void offerUpdate();

    // The self-update program: the program directory + "/" + application name + "Updater" with
    // the platform's executable suffix.
    QString updaterPath() const;

signals:
    // The line shows the outcome of the check, and what the close offers is known.
    void checkEnded();

private slots:
    void onUpdateCheckFinished(PackageUpdaterResult result);
    void onUpdateProgress(QString text, int percent);
    void onShowReleaseNotes();

private:
    void check(bool online);
    // Shows what the judgement found (checkOk: whether the check read a manifest).
    void onOfferJudged(bool checkOk);
    // A judge still running is no longer watched: the program's end waits for it.
    void dropJudge();
    void showOnlyWhenSaying();

    bool m_onlineUpdateCheck;
    QString m_applicationName;
    QString m_subdirectory;
    int m_majorVersion;
    int m_minorVersion;
    QStringList m_arguments;
    std::shared_ptr<PackageUpdateDownloader> m_downloader;
    // Whether the last check begun runs online.
    bool m_checkingOnline;
    // The judge of the last check, while it runs, and what tells it to stop reading once it is
    // dropped.
    QFutureWatcher<PackageUpdateOffer>* m_pJudge;
    std::shared_ptr<std::atomic<bool>> m_judgeCancelled;
    // What the last check, judged, offers.
    PackageUpdateOffer m_offer;
    QLabel* m_pLabel;
    QPushButton* m_pReleaseNotesButton;
};
