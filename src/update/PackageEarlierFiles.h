#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// What a data directory without a record (PackageDataRecord) holds of the program's own, as an
// earlier version of the program left it. The data directory may lead to a folder that holds the
// user's files too, so what counts as the program's is judged by content, conservatively:
// - the manifest (application name + ".pkm") when it reads as a manifest;
// - a package, file or device (the program's own package among them), that a manifest names,
//   when its content has the checksum the manifest gives it;
// - the archive of a file package a manifest names, when it holds that file with the manifest's
//   checksum;
// - the work folder of an interrupted import (".import-" and six letters or digits) when all it
//   holds is what an import puts there: its folder "new", its folder "old", its marker "ready"
//   reading as one and vouching only for names a manifest gives, its marker "aside" (empty), a
//   token as this version writes one (which vouches for nothing without a record), and
//   in "new" and "old" only regular files under names the program gives them, each with content
//   that matches (a manifest that reads, a package or an archive as above), at least one or a
//   "ready" whose every file is there (in "new" or in the data directory) with its checksum; with
//   it, the files of its "old" that match, where nothing bears their name in the data directory
//   (they go back there);
// - the work folder of an interrupted unpack (".unpack-" and six letters or digits) that holds
//   the file a manifest names, with the manifest's checksum (or, as this version unpacks, a
//   token and such a file in "new").
// Nothing is the program's by its name alone: a folder whose content shows nothing of the
// program's (one holding nothing but a token, say) stays. No file larger than a stored file may
// be (PackageAppData::MaxFilePackageSize) is read: it is none of the program's.
// The manifests are the data directory's and those in the "new" and "old" of such an import.
// Partial downloads, a package that differs from its manifest, a device package no manifest
// names, a folder holding anything else (a half-unpacked file among them) and every other entry
// are not taken for the program's. Each file is read at most once, however many manifests name
// it.
class PackageEarlierFiles
{
public:
    struct Found
    {
        // Each kept name with the path of the file that is the program's under it: in the data
        // directory, or where an interrupted import had moved it.
        QMap<QString, QString> kept;
        QStringList work;
        // False when the search was cancelled before its end or a folder could not be listed
        // (then it found less).
        bool complete = true;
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
    // This version writes no such file; one that holds anything else stays.
    static void removeTemporaries(const QString& data, const QString& applicationName);

    // cancelled, when given and set, stops the search before the next file is read, and a read
    // between two blocks. A folder that cannot be listed makes the search incomplete, as a stop
    // does (what it holds is unknown).
    static Found find(const QString& data, const QString& applicationName,
                      const std::atomic<bool>* cancelled = nullptr);
};
