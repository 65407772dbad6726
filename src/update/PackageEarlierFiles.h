#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// What a data directory without a record (PackageDataRecord) holds of the program's own, as an
// earlier version of the program left it. The data directory may lead to a folder that holds the
// user's files too, so what counts as the program's is judged by content, conservatively, file
// by file, and only by what lies outside the folder judged: nothing vouches for itself. What
// vouches is the program's own stored manifest:
// - the manifest in the data directory (application name + ".pkm") when it reads as a manifest
//   (the stored manifest; one larger than PackageDecompressor::ManifestLimit is not read); where
//   nothing bears its name, the one an interrupted import moved aside, in the "old" of the one
//   work folder of an import that had come as far as its "ready" (which reads, and "new" holds
//   only files it lists, each with its size and checksum);
// - a package, file or device (the program's own package among them), that the stored manifest
//   names, when its content has the checksum the stored manifest gives it;
// - the archive of a file package the stored manifest names, when it holds that file with the
//   stored manifest's checksum;
// - a manifest elsewhere only when its bytes are the stored manifest's (compared, not a
//   checksum);
// - the work folder of an interrupted unpack (".unpack-" and six letters or digits) that holds
//   the file the stored manifest names, with its checksum (or, as this version unpacks, a token
//   and such a file in "new").
// The work folder of an interrupted import (".import-" and six letters or digits) laid out as an
// import lays it out (its folders "new" and "old" of regular files, its marker "ready", its
// marker "aside" (empty), a token as this version writes one, which vouches for nothing without
// a record) is the program's work, finished or undone, only when each file in its "new" and
// "old" is shown the program's as above, each file its "ready" lists is such a file (in "new",
// or in the data directory with the size and checksum listed) and at least one thing is shown.
// Otherwise it stays, and of what it holds only what is shown moves (Restore): what had moved
// aside out of "old" where nothing bears its name, and, where the folder holds the stored
// manifest moved aside and its "aside", what of its new content had moved in goes back into
// "new" first; where the stored manifest is the one its "ready" lists and its "aside" is there
// (the import had moved its manifest in), what of its "new" that manifest vouches for moves in
// where nothing bears its name. A "ready" or "aside" counts for no file that is not shown. The
// user's files, and whatever cannot be shown the program's, stay where they are, as they are,
// and are not taken into the record. Nothing is the program's by its name alone: a folder whose content shows nothing of the
// program's (one holding nothing but a token, say) stays. No file larger than a stored file may
// be (PackageAppData::MaxFilePackageSize) is read: it is none of the program's. The only
// manifest parsed is the stored one, once. Partial downloads, a package that differs from the
// stored manifest, a device package it does not name, a folder holding anything else (a
// half-unpacked file among them) and every other entry are not taken for the program's. Each
// file is read at most once.
//
// The search stops when told to, between any two of its steps (a listing, the manifest's reading
// and parse, the reading of a file or of a "ready", and between two blocks of that): then, as
// when a folder could not be listed, it found less, and nothing of it may be written.
class PackageEarlierFiles
{
public:
    // Of an import's work folder (its path) that stays: the files of its new content that had
    // moved in and go back into its "new", then those of its "old" that go back into the data
    // directory, and those of its "new" that move in (where the stored manifest is the one it
    // brought).
    struct Restore
    {
        QString folder;
        QStringList intoNew;
        QStringList outOfOld;
        QStringList intoData;
    };

    struct Found
    {
        // Each kept name with the path of the file that is the program's under it: in the data
        // directory, or where an interrupted import had moved it.
        QMap<QString, QString> kept;
        QStringList work;
        // What moves back out of the import work folders that stay (PackageImportWork::restore),
        // before the record is written.
        QVector<Restore> restored;
        // False when the search was cancelled before its end or a folder could not be listed
        // (then it found less).
        bool complete = true;
        // The folder that could not be listed (its path, the data directory's own among them)
        // and the system's error number; empty when every folder could be.
        QString unlisted;
        int unlistedError = 0;
    };

    // Whether the work folder at folder (named name), which the record names and which holds its
    // token, holds at top level only what an import's or an unpack's work puts there (its token,
    // its folders and markers): a folder of the user's that took the work's place, or into which
    // the user put files of their own, is never emptied.
    // *listed (when given) becomes false when the folder could not be listed (then nothing is
    // known of what it holds, and the answer is false).
    static bool holdsOnlyWork(const QString& folder, const QString& name, bool* listed = nullptr);

    // Removes what an earlier version left of a manifest it was writing when it was killed
    // after the manifest was whole, or before anything was written to it
    // ("<application name>.pkm.<eight hex digits>.tmp" in the data directory at data, followed
    // where it is a link, reading as a manifest of the application, or an empty regular file).
    // This version writes no such file; one that holds anything else stays. cancelled, when
    // given and set, stops it before the next file is read.
    static void removeTemporaries(const QString& data, const QString& applicationName,
                                  const std::atomic<bool>* cancelled = nullptr);

    // cancelled, when given and set, stops the search between two of its steps. A folder that
    // cannot be listed makes the search incomplete, as a stop does (what it holds is unknown).
    static Found find(const QString& data, const QString& applicationName,
                      const std::atomic<bool>* cancelled = nullptr);
};
