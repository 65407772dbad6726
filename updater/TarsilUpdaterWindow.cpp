#include "updater/TarsilUpdaterWindow.h"

#include "updater/TarsilUpdaterFiles.h"
#include "updater/TarsilUpdaterManifest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const MakerWebAddress = "www.orvane.com";

#ifdef Q_OS_WIN
const char* const ExecutableSuffix = ".exe";
#else
const char* const ExecutableSuffix = "";
#endif

QString noPackageMessage()
{
    return QStringLiteral("Unable to find the latest update package.\nCheck for updates online or visit %1.")
        .arg(QLatin1String(MakerWebAddress));
}

QString damagedPackageMessage()
{
    return QStringLiteral("The latest update package is incomplete or damaged.\nCheck for updates online or visit %1.")
        .arg(QLatin1String(MakerWebAddress));
}

const char* const StillRunningMessage = "Tarsil is still running.\nClose all instances of Tarsil and try again.";
const char* const RenameFailedMessage = "Unable to remove old version of Tarsil.\nCheck your permissions.";
const char* const CopyFailedMessage = "Unable to copy new version of Tarsil.\nCheck your permissions.";
const char* const CompletedMessage = "Update completed!";

} // namespace

TarsilUpdaterWindow::TarsilUpdaterWindow(const QString& dataDirectory, const QString& programDirectory,
                                         TarsilUpdaterFiles* files)
    : QMainWindow(nullptr, Qt::Dialog), m_pMessageLabel(nullptr), m_pNextButton(nullptr), m_pCancelButton(nullptr),
      m_dataDirectory(dataDirectory), m_programDirectory(programDirectory),
      m_ownFiles(files ? nullptr : new TarsilUpdaterFiles), m_pFiles(files ? files : m_ownFiles.get())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    m_pMessageLabel =
        new QLabel(QStringLiteral("Tarsil will be updated with the latest version.\nClick \"Next\" to continue."));
    layout->addWidget(m_pMessageLabel, 0, Qt::AlignCenter);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    m_pCancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_pCancelButton->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(m_pCancelButton);
    m_pNextButton = new QPushButton(QStringLiteral("Next"));
    m_pNextButton->setObjectName(QStringLiteral("next"));
    buttons->addWidget(m_pNextButton);
    setCentralWidget(central);

    connect(m_pNextButton, &QPushButton::pressed, this, &TarsilUpdaterWindow::onNext);
    connect(m_pCancelButton, &QPushButton::pressed, this, &TarsilUpdaterWindow::onCancel);
}

TarsilUpdaterWindow::~TarsilUpdaterWindow() = default;

QString TarsilUpdaterWindow::programFileName()
{
    return QStringLiteral("Tarsil") + QLatin1String(ExecutableSuffix);
}

void TarsilUpdaterWindow::onNext()
{
    const QString packagePath = m_dataDirectory + QStringLiteral("/Tarsil.pkg");
    const QString manifestPath = m_dataDirectory + QStringLiteral("/Tarsil.pkm");
    const QString programPath = m_programDirectory + QLatin1Char('/') + programFileName();
    const QString oldPath = m_programDirectory + QStringLiteral("/Tarsil.old");
    const QString newPath = m_programDirectory + QStringLiteral("/Tarsil.new");

    if (!TarsilUpdaterFiles::exists(packagePath)) {
        finish(noPackageMessage());
        return;
    }

    // Nothing is replaced by a package that differs from what the manifest announced.
    quint32 expected = 0;
    bool readable = false;
    const quint32 actual = TarsilUpdaterFiles::crc32(packagePath, &readable);
    if (!TarsilUpdaterManifest::applicationChecksum(TarsilUpdaterFiles::readAll(manifestPath), &expected) || !readable
        || actual != expected) {
        finish(damagedPackageMessage());
        return;
    }

    // A previous program that a running instance still holds cannot be removed.
    m_pFiles->remove(oldPath);
    if (TarsilUpdaterFiles::exists(oldPath)) {
        m_pMessageLabel->setText(QLatin1String(StillRunningMessage));
        m_pNextButton->setText(QStringLiteral("Try again"));
        m_pCancelButton->setText(QStringLiteral("Cancel"));
        return;
    }

    if (replaceProgram(packagePath, programPath, oldPath, newPath, expected))
        finish(QLatin1String(CompletedMessage));
}

bool TarsilUpdaterWindow::replaceProgram(const QString& packagePath, const QString& programPath,
                                         const QString& oldPath, const QString& newPath, quint32 checksum)
{
    // The copy beside the program: complete, unchanged and executable before anything moves.
    m_pFiles->remove(newPath);
    bool copied = m_pFiles->copy(packagePath, newPath);
    if (copied) {
        bool readable = false;
        copied = TarsilUpdaterFiles::crc32(newPath, &readable) == checksum && readable;
    }
    if (copied) {
        QFileDevice::Permissions permissions = TarsilUpdaterFiles::exists(programPath)
                                                   ? TarsilUpdaterFiles::permissions(programPath)
                                                   : TarsilUpdaterFiles::permissions(newPath);
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
        if (permissions & QFileDevice::ReadGroup)
            permissions |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther)
            permissions |= QFileDevice::ExeOther;
        copied = m_pFiles->setPermissions(newPath, permissions);
    }
    if (!copied) {
        m_pFiles->remove(newPath);
        finish(QLatin1String(CopyFailedMessage));
        return false;
    }

    if (!m_pFiles->rename(programPath, oldPath)) {
        m_pFiles->remove(newPath);
        finish(QLatin1String(RenameFailedMessage));
        return false;
    }
    if (!m_pFiles->rename(newPath, programPath)) {
        m_pFiles->rename(oldPath, programPath);
        m_pFiles->remove(newPath);
        finish(QLatin1String(CopyFailedMessage));
        return false;
    }
    return true;
}

void TarsilUpdaterWindow::finish(const QString& message)
{
    m_pMessageLabel->setText(message);
    m_pNextButton->hide();
    m_pCancelButton->setText(QStringLiteral("Done"));
}

void TarsilUpdaterWindow::onCancel()
{
    close();
}
