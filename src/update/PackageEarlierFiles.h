#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// What a data directory without a record (PackageDataRecord) holds of the program's own, as an
// earlier version of the program left it. The data directory may lead to a folder that holds the
// user's files too, so what counts as the program's is judged by content, conservatively, and
// only by what lies outside the thing judged: nothing vouches for itself. What vouches is the
// program's own stored manifest, and the checksums of files outside a work folder that its
// "ready" marker lists:
// - the manifest in the data directory (application name + ".pkm") when it reads as a manifest
//   (the stored manifest; one larger than PackageDecompressor::ManifestLimit is not read);
// - a package, file or device (the program's own package among them), in the data directory
//   that the stored manifest names, when its content has the checksum the stored manifest gives
//   it;
// - the archive of a file package the stored manifest names, when it holds that file with the
//   stored manifest's checksum;
// - the work folder of an interrupted import (".import-" and six letters or digits) when all it
//   holds is what an import puts there (its folder "new", its folder "old", its marker "ready"
//   reading as one, its marker "aside" (empty), a token as this version writes one, which
//   vouches for nothing without a record; in "new" and "old" only regular files), and what lies
//   outside it shows it to be the program's: each file of its "new" and "old" (at least one) is
//   one the stored manifest vouches for (a manifest the very same as the stored one, a package
//   or an archive as above); or its "ready" lists only the manifest's and packages' names, each
//   file it lists is there with its size and checksum, in "new" or in the data directory, at
//   least one of them in the data directory (moved in already), and "new" holds only files it
//   lists (then the files of its "old", under names the program gives its files, are the content
//   it moved aside, which goes back where nothing bears its name). A manifest in the folder (in
//   its "new" or "old"), and a "ready" whose files all lie in the folder, vouch for nothing;
// - the work folder of an interrupted unpack (".unpack-" and six letters or digits) that holds
//   the file the stored manifest names, with its checksum (or, as this version unpacks, a token
//   and such a file in "new").
// Nothing is the program's by its name alone: a folder whose content shows nothing of the
// program's (one holding nothing but a token, say) stays. No file larger than a stored file may
// be (PackageAppData::MaxFilePackageSize) is read: it is none of the program's. The only manifest
// read is the stored one, once. Partial downloads, a package that differs from the stored
// manifest, a device package it does not name, a folder holding anything else (a half-unpacked
// file among them) and every other entry are not taken for the program's. Each file is read at
// most once.
//
// The search stops when told to, between any two of its steps (a listing, the manifest's reading
// and parse, the reading of a file, and between two blocks of that): then, as when a folder could
// not be listed, it found less, and nothing of it may be written.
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
