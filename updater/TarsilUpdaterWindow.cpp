#include "updater/TarsilUpdaterWindow.h"

#include "updater/TarsilUpdaterFiles.h"
#include "updater/TarsilUpdaterManifest.h"

#include "settings/XmlInputCheck.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>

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
const char* const DiskFullMessage = "Unable to update Tarsil: the disk is full.\nFree some space and try again.";

// A step that failed without a system error: a copy that differs from its original.
const int CheckFailed = -1;

// The permissions of a program: executable wherever it may be read, and by its owner.
QFileDevice::Permissions executable(QFileDevice::Permissions permissions)
{
    permissions |= QFileDevice::ExeOwner;
    if (permissions & QFileDevice::ReadGroup)
        permissions |= QFileDevice::ExeGroup;
    if (permissions & QFileDevice::ReadOther)
        permissions |= QFileDevice::ExeOther;
    return permissions;
}

// The permissions of a fresh installation: rwxr-xr-x. A program put where there was none gets
// them, and so does a copy put back that never got the program's own.
const QFileDevice::Permissions InstalledPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Whether the regular file at path holds exactly the given checksum (a link never does).
bool holds(const QString& path, quint32 checksum)
{
    bool readable = false;
    const quint32 actual = TarsilUpdaterFiles::crc32(path, &readable);
    return readable && actual == checksum;
}

// The program package's checksum as the manifest announces it; false without a sound manifest.
// A manifest larger than any the reader takes is not read further.
bool announcedChecksum(const QString& manifestPath, quint32* checksum)
{
    return TarsilUpdaterManifest::applicationChecksum(TarsilUpdaterFiles::readAll(manifestPath, XmlInputCheck::MaxSize),
                                                      checksum);
}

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

    // An update stopped halfway is mended before anything else happens.
    int repairError = 0;
    if (restoreProgram(programPath, oldPath, newPath, &repairError) == Repair::Completed) {
        finish(QLatin1String(CompletedMessage));
        return;
    }

    if (!TarsilUpdaterFiles::isRegularFile(packagePath)) {
        finish(noPackageMessage());
        return;
    }

    // Nothing is replaced by a package that differs from what the manifest announced.
    quint32 expected = 0;
    if (!announcedChecksum(manifestPath, &expected) || !holds(packagePath, expected)) {
        finish(damagedPackageMessage());
        return;
    }

    // A copy that could not be put back may be the only program left: it stays, and so does
    // everything beside it. Without any, the checked package is installed.
    if (!TarsilUpdaterFiles::exists(programPath) && repairError != 0) {
        fail(repairError, RenameFailedMessage);
        return;
    }

    // A previous program that a running instance still holds cannot be removed.
    const int removeError = m_pFiles->remove(oldPath);
    if (TarsilUpdaterFiles::exists(oldPath)) {
        if (removeError == 0 || removeError == EBUSY || removeError == ETXTBSY)
            offerRetry(QLatin1String(StillRunningMessage));
        else
            fail(removeError, RenameFailedMessage);
        return;
    }

    if (replaceProgram(packagePath, programPath, oldPath, newPath, expected))
        finish(QLatin1String(CompletedMessage));
}

TarsilUpdaterWindow::Repair TarsilUpdaterWindow::restoreProgram(const QString& programPath, const QString& oldPath,
                                                                const QString& newPath, int* error)
{
    *error = 0;
    if (TarsilUpdaterFiles::exists(programPath))
        return Repair::NotNeeded;

    // A complete new program: the update it belongs to stopped right before its last step. Only
    // regular files are put back: a link (whose target would be made executable and become the
    // program) or a FIFO, device or folder counts as no copy.
    quint32 expected = 0;
    if (TarsilUpdaterFiles::isRegularFile(newPath)
        && announcedChecksum(m_dataDirectory + QStringLiteral("/Tarsil.pkm"), &expected) && holds(newPath, expected)) {
        int result = restorePermissions(newPath);
        if (result == 0)
            result = m_pFiles->rename(newPath, programPath);
        if (result == 0) {
            TarsilUpdaterFiles::syncDirectory(m_programDirectory);
            return Repair::Completed;
        }
        *error = result;
    }

    // Otherwise the previous program takes its place again.
    if (TarsilUpdaterFiles::isRegularFile(oldPath)) {
        int result = restorePermissions(oldPath);
        if (result == 0)
            result = m_pFiles->rename(oldPath, programPath);
        if (result == 0) {
            TarsilUpdaterFiles::syncDirectory(m_programDirectory);
            return Repair::Restored;
        }
        *error = result;
    }
    return Repair::Missing;
}

bool TarsilUpdaterWindow::replaceProgram(const QString& packagePath, const QString& programPath,
                                         const QString& oldPath, const QString& newPath, quint32 checksum)
{
    // The copy beside the program: complete, unchanged, on the disk and executable before
    // anything moves. What an earlier run left under its name goes first.
    m_pFiles->remove(newPath);
    int error = m_pFiles->copy(packagePath, newPath);
    if (error == 0 && !holds(newPath, checksum))
        error = CheckFailed;
    // The program's own permissions, made executable; a fresh installation's where there is none.
    const QFileDevice::Permissions permissions = TarsilUpdaterFiles::exists(programPath)
        ? executable(TarsilUpdaterFiles::permissions(programPath))
        : InstalledPermissions;
    if (error == 0)
        error = m_pFiles->setPermissions(newPath, permissions);
    if (error != 0) {
        m_pFiles->remove(newPath);
        fail(error, CopyFailedMessage);
        return false;
    }

    error = keepProgram(programPath, oldPath);
    if (error != 0) {
        m_pFiles->remove(newPath);
        fail(error, RenameFailedMessage);
        return false;
    }

    // The one step that changes which program runs.
    error = m_pFiles->rename(newPath, programPath);
    if (error != 0) {
        m_pFiles->remove(newPath);
        fail(error, CopyFailedMessage);
        return false;
    }
    TarsilUpdaterFiles::syncDirectory(m_programDirectory);
    return true;
}

int TarsilUpdaterWindow::keepProgram(const QString& programPath, const QString& oldPath)
{
    // A folder without a program has none to keep.
    if (!TarsilUpdaterFiles::exists(programPath))
        return 0;
    const int error = m_pFiles->link(programPath, oldPath);
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS)
        return error;

    // A file system without hard links (or one that refuses them here): a checked copy.
    bool readable = false;
    const quint32 checksum = TarsilUpdaterFiles::crc32(programPath, &readable);
    int result = m_pFiles->copy(programPath, oldPath);
    if (result == 0 && (!readable || !holds(oldPath, checksum)))
        result = CheckFailed;
    if (result == 0)
        result = m_pFiles->setPermissions(oldPath, TarsilUpdaterFiles::permissions(programPath));
    if (result != 0)
        m_pFiles->remove(oldPath);
    return result;
}

int TarsilUpdaterWindow::restorePermissions(const QString& path)
{
    // A copy its owner may run has the program's permissions (they were given before anything
    // moved); it keeps them, executable wherever it may be read. A copy without them stopped
    // before they were given (its owner may only read and write it) and gets a fresh
    // installation's.
    const QFileDevice::Permissions permissions = TarsilUpdaterFiles::permissions(path);
    const QFileDevice::Permissions wanted =
        (permissions & QFileDevice::ExeOwner) ? executable(permissions) : InstalledPermissions;
    return wanted == permissions ? 0 : m_pFiles->setPermissions(path, wanted);
}

void TarsilUpdaterWindow::finish(const QString& message)
{
    m_pMessageLabel->setText(message);
    m_pNextButton->hide();
    m_pCancelButton->setText(QStringLiteral("Done"));
}

void TarsilUpdaterWindow::offerRetry(const QString& message)
{
    m_pMessageLabel->setText(message);
    m_pNextButton->setText(QStringLiteral("Try again"));
    m_pNextButton->show();
    m_pCancelButton->setText(QStringLiteral("Cancel"));
}

void TarsilUpdaterWindow::fail(int error, const char* message)
{
    if (error == ENOSPC || error == EDQUOT)
        offerRetry(QLatin1String(DiskFullMessage));
    else
        finish(QLatin1String(message));
}

void TarsilUpdaterWindow::onCancel()
{
    close();
}
