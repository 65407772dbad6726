#pragma once

#include "device/DeviceProductId.h"
#include "update/PackageFileEntry.h"
#include "update/PackageWorkSteps.h"
#include "update/UpdaterAppData.h"
#include "zip/ZipArchiveReader.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class PackageDataRecord;
class PackageUpdaterResult;
class UpdaterResult;

// The data directory with the update manifest, the program file packages and the device
// firmware packages, and the package lock that keeps two activities (in this program or another
// running instance) from rewriting the directory at the same time. Objects are short-lived
// locals.
//
// Files in the data directory: the manifest (application name + ".pkm", plain XML), a package
// per program file (name + ".pkg"; "Tarsil.pkg" is the new executable), while a package downloads
// its archive (a zip protected with the archive password, as a partial file beside its name:
// name + ".pkz." + a token + ".part"), and the device packages. Installed program files lie in
// the program's own directory.
//
// Every file stored there is read and replaced as PackageStoredFile does: only a regular file
// counts (a link, a FIFO or anything else under a stored file's name reads as no file, is never
// followed nor waited on), and a file is replaced by one written beside it and renamed over the
// name, never written through what lay there.
//
// A device package file is named after the device key: the decimal text of product code * 100 +
// variant, left-padded with "0" to six characters, then ".pkg" (product 15, variant 1:
// "001501.pkg"). It holds one byte array serialised with QDataStream.
//
// What may come from outside is bounded: a compressed manifest (downloaded, or in a repository)
// to MaxManifestSize, a device package to MaxDevicePackageSize, a program file and its archive to
// MaxFilePackageSize, and all that one repository import unpacks to MaxRepositorySize.
//
// The data directory may lead (a link, a bind mount) to a folder that holds the user's files as
// well. What the program wrote there is named in its record (PackageDataRecord, the file
// ".package-record"), each kept file with its content's size and checksum (so that a data
// directory restored from a backup, or copied, stays the program's), and only that is ever
// replaced or removed: a name that something else bears (a file, a link, a folder the program did
// not make, a file of another content than the program's) is refused with a message that names it
// and says what the user can do, where the program would need it. A data directory without a
// record (a new one, or one an earlier version wrote) starts one with what it holds of the
// program's, judged by content and only by what lies outside the thing judged
// (PackageEarlierFiles), written once the lock's recovery has judged the data directory whole
// (whatever it found), and kept whatever a check or an import then meets. A search that could not list a folder writes nothing, and work that would write there
// is refused with a message that names the folder, until a later search can list it.
//
// Work in progress lies in hidden folders of the data directory, each entered in the record with
// a random token before it is made, and holding that token (the file "token") before anything
// else, from before it takes its name until everything else in it has gone
// (PackageDataRecord::makeFolder, removeFolder): an import in ".import-" and six letters or digits (the checked new content in "new", the
// content it replaces in "old", and the markers "ready", which lists each file of the new content
// with its size and checksum, and "aside"), an unpacking program archive in ".unpack-" and six
// (the unpacked file in "new"). Each marker is written, and flushed to the disk, only once what
// it speaks of is there. Whatever a killed process left is finished or undone the next time the
// lock is taken (by the check the window starts at once, before a check or an import, always in
// a worker): an import is completed only when "ready"
// lists each file of the new content once, the manifest and only the packages it names under the
// very names it gives them, and "new" holds exactly those not moved in yet, all there, whole,
// each taking a name where nothing lies or a file of the program's; any other is undone (what had
// moved aside comes back where nothing bears its name) and dropped, an unpack is dropped, and a
// partial file goes; a work folder (or one being made) that holds nothing, or only its token,
// goes as well. A "new" or "old" that is not a real folder (a link, say) is damage: nothing
// is moved through it. Folders and files without their token, whatever their names and whatever
// the record says, are not the program's and stay as they are; the stored manifest is read at
// most once for all the work a recovery finishes.
class PackageAppData : public UpdaterAppData
{
public:
    static const qint64 MaxManifestSize;
    static const qint64 MaxDevicePackageSize;
    static const qint64 MaxFilePackageSize;
    static const qint64 MaxRepositorySize;

    PackageAppData(const QString& applicationName, const QString& subdirectory);
    ~PackageAppData() override;

    // "001501" for product 15, variant 1.
    static QString deviceKeyText(const DeviceProductId& id);
    // "001501.pkg" for product 15, variant 1.
    static QString firmwarePackageName(const DeviceProductId& id);
    // The names the packages that manifest names bear in the data directory: each file package's
    // (with its archive's, given withArchives) and each device package's.
    static QStringList packageNames(const PackageUpdaterResult& manifest, bool withArchives);

    QString manifestPath() const;
    // Whether the manifest is a regular file.
    bool manifestExists() const;
    // The whole manifest; empty when it cannot be read or holds more than a plain manifest may
    // (PackageDecompressor::ManifestLimit).
    QByteArray readManifest() const;
    // Replaces the manifest (one of the program's, or puts it where nothing lies); a manifest that
    // could not be written whole is removed. False, and nothing changed, where something the
    // program did not write bears the name. *noRoom, when given, says whether it failed for a
    // full disk (or the user's share of it).
    bool writeManifest(const QByteArray& manifest, bool* noRoom = nullptr) const;
    // failure ("Unable to save ...") told with the reason: "...: the disk of the update data
    // folder <path> is full."
    QString noRoomText(const QString& failure) const;

    // The program directory + "/" + the entry's file name.
    QString installedFilePath(const PackageFileEntry& entry) const;
    QString packagePath(const PackageFileEntry& entry) const;
    bool packageExists(const PackageFileEntry& entry) const;
    // Reads the whole package (the step "checksum " + its package name comes first). cancelled,
    // when given and set, stops the reading (*ok false), however large the file.
    quint32 packageChecksum(const PackageFileEntry& entry, bool* ok,
                            const std::atomic<bool>* cancelled = nullptr) const;
    QString archivePath(const PackageFileEntry& entry) const;

    // Whether the stored packages hold a newer program than majorVersion.minorVersion: the
    // stored manifest offers a newer version and some installed file is missing or differs
    // from its package. False when a file that exists cannot be read.
    bool isUpdateAvailable(int majorVersion, int minorVersion) const;
    // The same for the stored manifest as already read (result), which is not read again.
    // *packageSums, when given, gets the checksum of each package read on the way, by package
    // name, so that a caller need not read a package again. cancelled, when given and set, stops
    // the reading of the files (the answer is then false).
    bool isUpdateAvailable(const UpdaterResult& result, int majorVersion, int minorVersion,
                           QHash<QString, quint32>* packageSums = nullptr,
                           const std::atomic<bool>* cancelled = nullptr) const;

    // The bytes of everything the data directory holds: every file, whatever its name, hidden
    // ones and those in work folders included (links count as nothing, being no stored data).
    // It walks the whole data directory (never in the window's thread). cancelled, when given
    // and set, stops the walk (the count is then short).
    qint64 storedBytes(const std::atomic<bool>* cancelled = nullptr) const;
    // The size of the regular file at path, not followed where it is a link; 0 for anything else.
    static qint64 regularFileSize(const QString& path);
    // The stored manifest as the online check reads it (not ok when there is none or it does
    // not read).
    PackageUpdaterResult storedManifest() const;
    // Removes the program file packages (name + ".pkg", stored regular files or links) that the
    // previous manifest named and the new manifest does not: nothing reads them any more. Only
    // what the record says the program wrote goes: the data directory may lead to a folder with
    // other files, of any name, a manifest's names included. The application's own package
    // stays (TarsilUpdater installs it), and so do the device packages (the firmware check finds
    // them by the instrument, named by the manifest or not) and everything else. Nothing goes
    // when previous is not ok.
    void removeUnnamedFilePackages(const PackageUpdaterResult& previous, const PackageUpdaterResult& manifest) const;
    // The names removeUnnamedFilePackages looks at: the packages of the program files that
    // previous names and manifest does not, but the application's own package and the device
    // packages' names. Nothing is looked up.
    QStringList unnamedFilePackages(const PackageUpdaterResult& previous, const PackageUpdaterResult& manifest) const;

    // The record of what the program wrote in the data directory (see above); when there is none
    // yet, it holds what the data directory is found to hold of the program's (judged by
    // content), and is written with the first name the program enters. The lock's recovery
    // writes it as soon as the data directory has been judged, so that the search is made once.
    // cancelled, when given and set, stops that search (PackageEarlierFiles) short, and the
    // content reads of the record returned (PackageDataRecord::setCancelled). A search cut
    // short (stopped, or a folder it could not list), or none made (not search), leaves the
    // record unjudged: no name can be entered then (PackageDataRecord::setUnjudged).
    PackageDataRecord record(const std::atomic<bool>* cancelled = nullptr, bool search = true) const;
    // Removes the file (or link) of the program's under name in the data directory and drops the
    // name from the record; anything the record does not name stays. False when it stays.
    bool removeProgramFile(const QString& name) const;
    // Whether the data directory is absolute and leads (links followed) to a folder other than
    // the root, the home folder or a folder that holds the home folder; the folders themselves
    // are compared (device and inode), so that a bind mount of any of them is found as well, and
    // the home folder is HOME's as given and as resolved (HOME, or a folder on its way, may be a
    // link), with the folders that hold either (a relative HOME taken from the working folder).
    // *target, when given, becomes where it leads (the root or the home folder, or the folder
    // above it, that it is).
    bool leadsToAFolderOfItsOwn(QString* target = nullptr) const;
    // The home folder as HOME gives it, a relative one taken from the working folder.
    static QString homeFolder();
    // "The update data folder <path> leads to <target>, which is not a folder of its own".
    QString notAFolderOfItsOwnText() const;
    // That, ": nothing was <done>." and what the user can do about it.
    QString notAFolderOfItsOwnRefusal(const QString& done) const;

    // Removes every file and sub-directory inside directory (hidden entries stay); the directory
    // itself stays. Links are removed, never followed. Refused (false) unless directory is the
    // data directory or lies inside it, and the data directory leads to a folder of its own
    // (leadsToAFolderOfItsOwn).
    bool removeDirectory(const QDir& directory) const;

    // Imports a repository archive (a zip protected with the archive password holding the
    // compressed manifest and the packages) in place of the program's files in the data
    // directory: of what the record names, the manifest, the application's package and archive,
    // what the stored manifest names, and the files of the new content. Nothing else there is
    // moved or removed (hidden entries, a folder, the user's other files where the data directory
    // leads to a folder shared with them). Refused when the data directory leads to the root or
    // the home folder, or a name of the new content is held by something the program did not
    // write (then *error says so and *folderFault becomes true). The manifest is uncompressed
    // and read as the update check reads it, and the
    // packages it names are unpacked beside the data, each within its bound and checked against
    // the manifest's checksum; files the manifest does not name are not unpacked. Only when all
    // of it has passed does it replace what the data directory held. False when the lock is held
    // (then *inUse, when given, becomes true), the data folder cannot be written (then *error,
    // when given, says so and *folderFault, when given, becomes true), the archive is missing, unreadable, made with another password,
    // holds no manifest or one that does not read (then *error says why), an unsafe entry, a
    // package too large or one that differs, or the disk has no room for it (then *error says
    // so and *folderFault becomes true); a failed import leaves the data directory as it was and
    // nothing of the archive behind. cancelled, when given and set (the window closing), stops
    // the import at its next safe point (PackageRepositoryImport): the data directory holds the
    // old content or the new, whole, and the lock is given back. May run in a worker thread.
    bool extractRepository(const QString& archivePath, bool* inUse = nullptr, QString* error = nullptr,
                           bool* folderFault = nullptr, const std::atomic<bool>* cancelled = nullptr) const;

    // Takes the lock, finishes or undoes what an interrupted import or unpack left in the data
    // directory (see above) and gives the lock back. False when the lock is held elsewhere (that
    // holder may still be at work) or something could not be put right (it is tried again the
    // next time). searchStop, when given and set, stops the search of what a data directory
    // without a record holds of the program's (recoverHeld).
    bool recoverInterruptedWork(const std::atomic<bool>* searchStop = nullptr) const;

    // With the lock held (takeLock): finishes or undoes what interrupted work left in the data
    // directory (see above). A data directory without a record is judged first
    // (PackageEarlierFiles), however long that takes (it is never made in the window's thread),
    // and once judged whole and put in order it gets its record, whatever the search found
    // (nothing, as well), so that the next lock does not search again. searchStop, when given
    // and set, stops the search between two of its steps; a search stopped, or one that could
    // not list a folder (unreadableRefusal says which), writes no record, and the next lock
    // looks again. False when something could not be put right, or the search did not end.
    bool recoverHeld(const std::atomic<bool>* searchStop = nullptr) const;
    // Where the last recoverHeld of this object could not list a folder of the data directory
    // (whatever it holds is then unknown, and nothing may be written there): "The update data
    // folder <path> holds <name>, which Tarsil cannot read (<reason>): nothing was <done>. Make
    // it readable, or move it out of that folder." (or, for the data folder itself, "The update
    // data folder <path> cannot be read (<reason>): nothing was <done>."). Empty when the search
    // listed all it needed, or none was needed.
    QString unreadableRefusal(const QString& done) const;

    // Unpacks the entry's downloaded archive (the regular file at archive: a partial file of the
    // program's, which its owner removes) into its package (within MaxFilePackageSize), checked
    // against the entry's checksum; on failure the package (when it is the program's) is not
    // left either. progress may stop the unpacking (ZipArchiveReader::Progress). *noRoom, when
    // given, says whether it failed for a full disk (or the user's share of it). May run in a
    // worker thread.
    bool installFilePackage(const PackageFileEntry& entry, const QString& archive,
                            const ZipArchiveReader::Progress& progress = ZipArchiveReader::Progress(),
                            bool* noRoom = nullptr) const;

    QString firmwarePackagePath(const DeviceProductId& id) const;
    bool firmwarePackageExists(const DeviceProductId& id) const;
    quint32 firmwarePackageChecksum(const DeviceProductId& id, bool* ok,
                                    const std::atomic<bool>* cancelled = nullptr) const;
    // The stored byte array; empty when the file cannot be read or is larger than
    // MaxDevicePackageSize.
    QByteArray readFirmwarePackage(const DeviceProductId& id) const;
    // Replaces the file with bytes, as writeManifest does.
    bool writeFirmwarePackage(const DeviceProductId& id, const QByteArray& bytes) const;
    // Puts a downloaded file (in the data directory) in place of the device package when its
    // checksum is the given one and nothing but a file of the program's bears the package's name,
    // in one step; otherwise removes it and keeps the stored package.
    bool adoptFirmwarePackage(const DeviceProductId& id, const QString& downloadedFile, quint32 checksum) const;

    // The package lock (PackageLock): the file ".package-lock" in the user's data location, which holds every
    // data directory, so that one user's Tarsil never blocks another's, locked with the system's
    // lock on open files (flock). tryLock fails while this process or another running one holds
    // it; a lock file that no running process holds is taken over at once, whatever it holds
    // (empty after a power cut, garbled, naming another host), and anything but a regular file
    // under its name (a FIFO, a link) is removed, never waited on nor followed. When the data
    // location cannot be written, or the lock cannot be taken for another reason than a holder,
    // tryLock fails with *why (when given) saying so; while it is held, *why is empty. A data
    // location that does not lead to a folder of its own (leadsToAFolderOfItsOwn) is refused
    // before the lock's file is made there, *why saying so. Once taken, what interrupted work
    // left in the data directory is finished or undone (recoverHeld, under searchStop). They
    // may be called from any thread. A lock file with other (hard) links is no lock either: its
    // name is removed and the file itself never written.
    static bool tryLock(QString* why = nullptr, const std::atomic<bool>* searchStop = nullptr);
    // The lock alone, taken as tryLock takes it, with nothing finished (a few calls of the
    // system: the window's thread takes it so); its holder then has recoverHeld run in a worker
    // before it reads or writes the data directory.
    static bool takeLock(QString* why = nullptr);
    // Whether this process holds the lock.
    static bool isLocked();
    static bool unlock();

    // For tests: called with the name of each step an import or an unpack has just done, so that
    // a test can end the process there. Unset (the default), nothing is called.
    using StepHook = PackageWorkSteps::Hook;
    static void setStepHook(const StepHook& hook);

private:
    // Whether the data directory is one that may be cleared: leadsToAFolderOfItsOwn.
    bool isClearable() const;

    // What the last recoverHeld could not list (its path, and the system's error number).
    mutable QString m_unlisted;
    mutable int m_unlistedError = 0;
};
