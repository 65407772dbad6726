#include "update/PackageInfoWidget.h"

#include "ui/UIDialogs.h"
#include "update/PackageAppData.h"
#include "update/PackageReleaseNotesDialog.h"
#include "update/PackageUpdateDownloader.h"
#include "update/PackageUpdaterLauncher.h"
#include "update/PackageUpdaterManifest.h"
#include "update/UpdaterManifest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PackageInfoWidget::PackageInfoWidget(bool onlineUpdateCheck, const QString& applicationName,
                                     const QString& subdirectory, int majorVersion, int minorVersion,
                                     const QStringList& arguments)
    : m_onlineUpdateCheck(onlineUpdateCheck), m_applicationName(applicationName), m_subdirectory(subdirectory),
      m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_arguments(arguments), m_pLabel(new QLabel),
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

PackageInfoWidget::~PackageInfoWidget() = default;

void PackageInfoWidget::checkForUpdates()
{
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
    m_pLabel->clear();
    if (result.ok) {
        // The check has read the stored manifest already: a manifest of megabytes is not read
        // again in the window's thread.
        if (PackageAppData(m_applicationName, m_subdirectory).isUpdateAvailable(result, m_majorVersion, m_minorVersion)) {
            m_pLabel->setText(
                QStringLiteral("A new version of %1 is available. Close the application to install the new version.")
                    .arg(m_applicationName));
            m_pReleaseNotesButton->show();
        }
    } else if (m_onlineUpdateCheck) {
        m_pLabel->setText(QStringLiteral("Unable to check for updates. ") + result.message);
    }
    showOnlyWhenSaying();
}

void PackageInfoWidget::showOnlyWhenSaying()
{
    // An empty update line would only push the panels down.
    setVisible(!m_pLabel->text().isEmpty() || !m_pReleaseNotesButton->isHidden());
}

void PackageInfoWidget::onShowReleaseNotes()
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (data.manifestExists()) {
        const PackageUpdaterResult result = PackageUpdaterManifest().parse(data.readManifest(), m_applicationName);
        if (result.ok && !result.releaseNotes.isEmpty()) {
            auto* dialog = new PackageReleaseNotesDialog(this, result.releaseNotes);
            dialog->exec();
            return;
        }
    }
    UIDialogs::critical(this, QStringLiteral("Release Notes"), QStringLiteral("No valid release notes."));
}

QString PackageInfoWidget::updaterPath() const
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + m_applicationName + QStringLiteral("Updater")
           + PackageFileEntry::executableSuffix();
}

bool PackageInfoWidget::programPackageMatches() const
{
    const PackageAppData data(m_applicationName, m_subdirectory);
    const UpdaterResult manifest = UpdaterManifest().parse(data.readManifest(), m_applicationName);
    if (!manifest.ok)
        return false;
    for (const PackageFileEntry& entry : manifest.files) {
        if (!entry.isApplication)
            continue;
        bool ok = false;
        const quint32 checksum = data.packageChecksum(entry, &ok);
        return ok && checksum == entry.checksum;
    }
    return false;
}

void PackageInfoWidget::offerUpdate()
{
    if (m_downloader) {
        const bool running = m_downloader->isRunning();
        m_downloader->abort();
        if (running)
            return;
    }
    const PackageAppData data(m_applicationName, m_subdirectory);
    if (!data.isUpdateAvailable(m_majorVersion, m_minorVersion))
        return;
    // The updater puts the stored package in place of the program: a package that the manifest
    // does not vouch for is not offered.
    if (!programPackageMatches())
        return;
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
