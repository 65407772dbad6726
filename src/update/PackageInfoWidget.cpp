#include "update/PackageInfoWidget.h"

#include "ui/UIDialogs.h"
#include "update/PackageAppData.h"
#include "update/PackageReleaseNotesDialog.h"
#include "update/PackageUpdateDownloader.h"
#include "update/PackageUpdaterLauncher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

PackageInfoWidget::PackageInfoWidget(bool onlineUpdateCheck, const QString& applicationName,
                                     const QString& subdirectory, int majorVersion, int minorVersion,
                                     const QStringList& arguments)
    : m_onlineUpdateCheck(onlineUpdateCheck), m_applicationName(applicationName), m_subdirectory(subdirectory),
      m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_arguments(arguments), m_judgeRound(0),
      m_pLabel(new QLabel),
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

// A judge still running is not waited for: its report, queued to this widget, goes with it.
PackageInfoWidget::~PackageInfoWidget() = default;

void PackageInfoWidget::checkForUpdates()
{
    // A new check: what the last one found no longer counts, nor what a judge still running finds.
    ++m_judgeRound;
    m_offer = PackageUpdateOffer();
    m_pLabel->clear();
    m_pReleaseNotesButton->hide();
    showOnlyWhenSaying();
    m_downloader = std::make_shared<PackageUpdateDownloader>(m_applicationName, m_subdirectory, m_arguments);
    connect(m_downloader.get(), &PackageUpdateDownloader::checkFinished, this,
            &PackageInfoWidget::onUpdateCheckFinished, Qt::DirectConnection);
    connect(m_downloader.get(), &PackageUpdateDownloader::checkProgress, this,
            &PackageInfoWidget::onUpdateProgress, Qt::DirectConnection);
    if (m_onlineUpdateCheck)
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
        if (m_onlineUpdateCheck)
            m_pLabel->setText(QStringLiteral("Unable to check for updates. ") + result.message);
        showOnlyWhenSaying();
    }
    // Whether the stored packages hold a newer program takes checksums of packages and installed
    // files (and, after a failed check, reading the stored manifest): a worker does it, and
    // onOfferJudged goes on in this thread. The worker is waited for by nobody: its thread has no
    // parent and deletes itself once done, and what it finds lies in a result it shares, so a
    // judge that a newer check or the widget's end has dropped runs out harmlessly.
    const QString applicationName = m_applicationName;
    const QString subdirectory = m_subdirectory;
    const int majorVersion = m_majorVersion;
    const int minorVersion = m_minorVersion;
    const auto judged = std::make_shared<PackageUpdateOffer>();
    QThread* judge = QThread::create([applicationName, subdirectory, result, majorVersion, minorVersion, judged] {
        *judged = PackageUpdateOffer::judge(applicationName, subdirectory, result, majorVersion, minorVersion);
    });
    const bool checkOk = result.ok;
    const int round = ++m_judgeRound;
    const std::shared_ptr<const PackageUpdateOffer> found = judged;
    connect(judge, &QThread::finished, this, [this, round, checkOk, found] { onOfferJudged(round, checkOk, found); },
            Qt::QueuedConnection);
    connect(judge, &QThread::finished, judge, &QObject::deleteLater);
    judge->start();
}

void PackageInfoWidget::onOfferJudged(int round, bool checkOk, const std::shared_ptr<const PackageUpdateOffer>& judged)
{
    // A judge dropped by a newer check reports too late: what it found is not this check's.
    if (round != m_judgeRound)
        return;
    m_offer = *judged;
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
