#include "update/PackageInfoWidget.h"

#include "ui/UIDialogs.h"
#include "update/PackageAppData.h"
#include "update/PackageDroppedWorkers.h"
#include "update/PackageReleaseNotesDialog.h"
#include "update/PackageUpdateDownloader.h"
#include "update/PackageUpdaterLauncher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

PackageInfoWidget::PackageInfoWidget(bool onlineUpdateCheck, const QString& applicationName,
                                     const QString& subdirectory, int majorVersion, int minorVersion,
                                     const QStringList& arguments)
    : m_onlineUpdateCheck(onlineUpdateCheck), m_applicationName(applicationName), m_subdirectory(subdirectory),
      m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_arguments(arguments),
      m_checkingOnline(onlineUpdateCheck), m_pJudge(nullptr), m_pLabel(new QLabel),
      m_pReleaseNotesButton(new QPushButton(QStringLiteral("Release notes")))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pLabel, 0, Qt::AlignCenter);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_pReleaseNotesButton->hide();
    row->addWidget(m_pReleaseNotesButton, 0, Qt::AlignCenter);
    row->addStretch(1);
    layout->addLayout(row);
    // The notes come from the manifest: the label shows plain text only.
    m_pLabel->setTextFormat(Qt::PlainText);
    connect(m_pReleaseNotesButton, &QPushButton::pressed, this, &PackageInfoWidget::onShowReleaseNotes);
    showOnlyWhenSaying();
}

// A judge still running is not waited for: its watcher goes with this widget.
PackageInfoWidget::~PackageInfoWidget()
{
    dropJudge();
}

void PackageInfoWidget::checkForUpdates()
{
    check(m_onlineUpdateCheck);
}

void PackageInfoWidget::checkStored()
{
    // A check of its own still running reports what is stored when it ends.
    if (m_downloader && m_downloader->isRunning())
        return;
    check(false);
}

void PackageInfoWidget::dropJudge()
{
    if (!m_pJudge)
        return;
    // What it would find is no longer wanted: it reads no further.
    *m_judgeCancelled = true;
    PackageDroppedWorkers::keep(m_pJudge->future());
    delete m_pJudge;
    m_pJudge = nullptr;
}

void PackageInfoWidget::check(bool online)
{
    // A new check: what the last one found no longer counts, nor what a judge still running finds.
    dropJudge();
    m_checkingOnline = online;
    m_offer = PackageUpdateOffer();
    m_pLabel->clear();
    m_pReleaseNotesButton->hide();
    showOnlyWhenSaying();
    m_downloader = std::make_shared<PackageUpdateDownloader>(m_applicationName, m_subdirectory, m_arguments);
    connect(m_downloader.get(), &PackageUpdateDownloader::checkFinished, this,
            &PackageInfoWidget::onUpdateCheckFinished, Qt::DirectConnection);
    connect(m_downloader.get(), &PackageUpdateDownloader::checkProgress, this,
            &PackageInfoWidget::onUpdateProgress, Qt::DirectConnection);
    if (online)
        m_downloader->checkOnline();
    else
        m_downloader->checkOffline();
}

void PackageInfoWidget::onUpdateProgress(QString text, int percent)
{
    // A share of a whole: never below 0 % or above 100 %, whatever the sender counted.
    m_pLabel->setText(QStringLiteral("Update check: ") + text + QStringLiteral(" %1%.").arg(qBound(0, percent, 100)));
    showOnlyWhenSaying();
}

void PackageInfoWidget::onUpdateCheckFinished(PackageUpdaterResult result)
{
    // A failure shows at once; what an ok check found is shown once it is judged.
    if (!result.ok) {
        m_pLabel->clear();
        if (m_checkingOnline)
            m_pLabel->setText(QStringLiteral("Unable to check for updates. ") + result.message);
        showOnlyWhenSaying();
    }
    // Whether the stored packages hold a newer program takes checksums of packages and installed
    // files (and, after a failed check, reading the stored manifest): a worker does it, and
    // onOfferJudged goes on in this thread. A judge that a newer check or the widget's end
    // drops stops reading and runs out harmlessly: it owns what it finds.
    const QString applicationName = m_applicationName;
    const QString subdirectory = m_subdirectory;
    const int majorVersion = m_majorVersion;
    const int minorVersion = m_minorVersion;
    dropJudge();
    const bool checkOk = result.ok;
    m_pJudge = new QFutureWatcher<PackageUpdateOffer>(this);
    connect(m_pJudge, &QFutureWatcher<PackageUpdateOffer>::finished, this, [this, checkOk] { onOfferJudged(checkOk); });
    // Shared with the judge, which may outlive this widget.
    m_judgeCancelled = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancelled = m_judgeCancelled;
    m_pJudge->setFuture(QtConcurrent::run([applicationName, subdirectory, result, majorVersion, minorVersion, cancelled] {
        return PackageUpdateOffer::judge(applicationName, subdirectory, result, majorVersion, minorVersion,
                                         cancelled.get());
    }));
}

void PackageInfoWidget::onOfferJudged(bool checkOk)
{
    m_offer = m_pJudge->result();
    m_pJudge->deleteLater();
    m_pJudge = nullptr;
    if (m_offer.isAnnounced()) {
        m_pLabel->setText(
            QStringLiteral("A new version of %1 is available. Close the application to install the new version.")
                .arg(m_applicationName));
        m_pReleaseNotesButton->show();
    } else if (checkOk) {
        // Nothing newer: the progress the check showed goes. A failure stays said.
        m_pLabel->clear();
    }
    showOnlyWhenSaying();
    emit checkEnded();
}

void PackageInfoWidget::showOnlyWhenSaying()
{
    // An empty update line would only push the panels down.
    setVisible(!m_pLabel->text().isEmpty() || !m_pReleaseNotesButton->isHidden());
}

void PackageInfoWidget::onShowReleaseNotes()
{
    // The notes of the manifest the check read: nothing is read again here.
    if (!m_offer.releaseNotes().isEmpty()) {
        auto* dialog = new PackageReleaseNotesDialog(this, m_offer.releaseNotes());
        dialog->exec();
        return;
    }
    UIDialogs::critical(this, QStringLiteral("Release Notes"), QStringLiteral("No valid release notes."));
}

QString PackageInfoWidget::updaterPath() const
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + m_applicationName + QStringLiteral("Updater")
           + PackageFileEntry::executableSuffix();
}

void PackageInfoWidget::offerUpdate()
{
    if (m_downloader) {
        const bool running = m_downloader->isRunning();
        m_downloader->abort();
        if (running)
            return;
    }
    // Decided from what the check read and the judgement found, so the window goes away at once:
    // the updater puts the stored package in place of the program, and a package that the
    // manifest does not vouch for (or no longer the one checksummed) is not offered. A check
    // whose outcome is still being judged offers nothing, as one still running: the close does
    // not wait for the judge (nor judge here, which would read the manifest and checksum the
    // package in this thread); the stored packages stay, and the next start offers them.
    if (!m_offer.mayOffer())
        return;
    const PackageAppData data(m_applicationName, m_subdirectory);
    const QString title = QStringLiteral("Updates");
    if (UIDialogs::question(this, title,
                            QStringLiteral("A new update for %1 is available.\nUpdate now?").arg(m_applicationName),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    if (!PackageUpdaterLauncher::start(updaterPath(), QStringList{data.dataDirectory()}))
        UIDialogs::critical(this, title,
                            QStringLiteral("Unable to launch the updater.\n%1 must be re-installed.").arg(m_applicationName));
}
