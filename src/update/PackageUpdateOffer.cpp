/*
 * Turns a finished update check into an offer that can later be confirmed without reading the
 * package again. judge picks the manifest, stamps the stored program package, asks whether a newer
 * program is stored, and records the package only when its checksum matches and its stamp has not
 * changed. mayOffer then compares that recorded stamp with a fresh one.
 */
#include "update/PackageUpdateOffer.h"

#include "update/PackageAppData.h"
#include "update/PackageWorkSteps.h"
#include "update/UpdaterManifest.h"

#include <QFile>
#include <QHash>

#include <algorithm>

#include <sys/stat.h>

PackageUpdateOffer::FileStamp PackageUpdateOffer::FileStamp::of(const QString& path)
{
    FileStamp stamp;
    struct stat status;
    // A missing path, a link or a folder leaves the default stamp, with regular false. Two such
    // stamps compare equal, so callers must test regular as well.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return stamp;
    stamp.regular = true;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

bool PackageUpdateOffer::FileStamp::operator==(const FileStamp& other) const
{
    return regular == other.regular && device == other.device && inode == other.inode && size == other.size
           && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

PackageUpdateOffer PackageUpdateOffer::judge(const QString& applicationName, const QString& subdirectory,
                                             const PackageUpdaterResult& checked, int majorVersion,
                                             int minorVersion, const std::atomic<bool>* cancelled)
{
    const PackageAppData data(applicationName, subdirectory);
    UpdaterResult manifest = checked;
    if (!checked.ok) {
        // The failed result is dropped whole, and its error stands unless a non-empty stored
        // manifest can be parsed instead.
        manifest = UpdaterResult();
        manifest.setError(QStringLiteral("Update information not available."));
        if (data.manifestExists()) {
            const QByteArray stored = data.readManifest();
            if (!stored.isEmpty())
                manifest = UpdaterManifest().parse(stored, applicationName);
        }
    }

    // The updater puts the stored package in place of the program: only a package that holds
    // the manifest's checksum is offered, and only while that very file stays. Its stamp is taken
    // before anything reads it, so that the checksum that whether the update is available took
    // of it (when the program is installed) serves here too: the package is read once.
    const auto application = std::find_if(manifest.files.cbegin(), manifest.files.cend(),
                                          [](const PackageFileEntry& entry) { return entry.isApplication; });
    const QString package = application != manifest.files.cend() ? data.packagePath(*application) : QString();
    const FileStamp before = package.isEmpty() ? FileStamp() : FileStamp::of(package);
    QHash<QString, quint32> sums;

    PackageUpdateOffer offer;
    offer.m_available = data.isUpdateAvailable(manifest, majorVersion, minorVersion, &sums, cancelled);
    // After a failed check a stored newer program can still make mayOffer true, but it is not
    // announced and brings no release notes.
    offer.m_announced = checked.ok && offer.m_available;
    if (offer.m_announced)
        offer.m_releaseNotes = checked.releaseNotes;
    if (offer.m_available && !package.isEmpty()) {
        bool ok = sums.contains(application->packageName());
        const quint32 checksum =
            ok ? sums.value(application->packageName()) : data.packageChecksum(*application, &ok, cancelled);
        // The second stamp catches a package replaced or changed while it was being read. Without
        // before.regular, a package missing both times would pass this comparison.
        if (ok && checksum == application->checksum && before.regular && FileStamp::of(package) == before) {
            offer.m_programPackage = package;
            offer.m_programStamp = before;
        }
    }
    PackageWorkSteps::reached(QStringLiteral("judge offer"));
    return offer;
}

bool PackageUpdateOffer::mayOffer() const
{
    // If the package has gone since, the new stamp is not regular and so differs from the stored
    // one.
    return m_available && !m_programPackage.isEmpty() && m_programStamp.regular
           && FileStamp::of(m_programPackage) == m_programStamp;
}
