#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <atomic>

class PackageDataRecord;
class PackageStoredManifest;

// The work folder of a repository import (".import-*" in the data directory, entered in the
// record of the program's files with its token, which it holds: PackageDataRecord::makeFolder)
// and what it leaves behind. The checked new
// content lies in "new"; the program's files it replaces move aside into "old" (only those the
// record names, and of them the manifest, the application's package and archive, what a stored
// manifest names and the files of the new content; the data directory may lead to a folder that
// holds the user's files too). The markers say how far an import had come: "ready" lists each
// file of the new content once with its size and checksum, "aside" says the old content has all
// left. Each marker is written, and flushed to the disk, only once what it speaks of is there,
// so that what a kill leaves is finished or undone soundly. The new content takes only names
// where nothing lies or a file of the program's (entered in the record before it moves in), and
// what moves back from "old" only names where nothing lies.
class PackageImportWork
{
public:
    // A file of the new content as "ready" vouches for it. The marker holds a line with the
    // number of files, then one line per file: its CRC-32 in hexadecimal, its size and its
    // name (percent-encoded), apart by spaces.
    struct VouchedFile
    {
        QString name;
        qint64 size;
        quint32 checksum;
    };
    using VouchedFiles = QVector<VouchedFile>;

    // The files the "ready" marker of the work folder work vouches for; false when there is no
    // such marker or it does not read. cancelled, when given and set, stops its reading between
    // two blocks of lines (false then).
    static bool readReady(const QString& work, VouchedFiles* files, const std::atomic<bool>* cancelled = nullptr);

    // Without a record, for the work folder work an earlier version's import left in the data
    // directory data: the files of intoNew (its new content that had moved in) go back into
    // "new", then those of outOfOld (its old content) back into the data directory, then those
    // of intoData (its new content) move in (the steps "back <name>", "restore <name>" and "in
    // <name>"), each only where nothing bears its name. Nothing is removed. False when a rename
    // failed.
    static bool restore(const QString& data, const QString& work, const QStringList& intoNew,
                        const QStringList& outOfOld, const QStringList& intoData);

    // The folders of the work folder work: the new content, and the old.
    static QString newFolder(const QString& work);
    static QString oldFolder(const QString& work);

    // Of the files, the names that something other than a file of the program's bears in the
    // data directory: the new content may not take them.
    static QStringList heldNames(const VouchedFiles& files, const PackageDataRecord& record);

    // Puts the checked content of the work folder (files, in "new", whose names heldNames does
    // not give) in place of the program's files in the data directory and removes the work
    // folder; on failure everything goes back. stored is the manifest the data directory holds
    // and staged the one in "new" (what either names moves aside). cancelled, when given and set
    // before "ready" is written, stops it there: the work folder goes and nothing has moved.
    // *error, when given, gets the system's error number of the step that failed (ENOSPC or
    // EDQUOT where the disk, or the user's share of it, was full, whichever step met it), 0 when
    // none did (a stop, a name held). A "new" or an "old" that cannot be listed fails it as a
    // step does. When everything went back, the work folder is gone; else it stays, with its
    // markers, for the next recovery to finish.
    static bool replaceContentWith(const QString& data, const QString& work, const QString& applicationName,
                                   const VouchedFiles& files, PackageDataRecord& record,
                                   PackageStoredManifest& stored, PackageStoredManifest& staged,
                                   const std::atomic<bool>* cancelled = nullptr, int* error = nullptr);

    // Finishes what a killed import left: completes it when "ready" vouches for new content
    // that is all there, whole, made of the manifest and only the packages that manifest names
    // under the very names it gives them, and "new" holds nothing else (in "new", or once
    // "aside" is there also already moved in), and each of its names is free or the program's
    // in the data directory; else puts back what (if anything) had moved and drops the rest.
    // An import only ever leaves real folders and regular markers: a link (or anything else)
    // in their place is damage, and nothing is ever moved through it. "new" is listed once: one
    // that cannot be listed leaves everything as it is (the next recovery finishes it), and what
    // that listing gave moves in. stored is the manifest the data directory holds, read once for
    // all the work folders a recovery finishes. False when a step failed (it is tried again the
    // next time).
    static bool finish(const QString& data, const QString& work, const QString& applicationName,
                       PackageDataRecord& record, PackageStoredManifest& stored);
};
