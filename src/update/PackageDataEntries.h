#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The entries of the data directory and of its work folders, looked at and moved on their names
// themselves: a link is removed or renamed as what it is, never followed. Names are the system's
// bytes: one that is no valid text in the file name encoding is still listed as such, and
// removed with the folder that holds it.
class PackageDataEntries
{
public:
    // What bears a name, the name itself looked at.
    enum class Part { None, Folder, File, Other };
    // Whether a folder listed that is a link is listed through it (the data directory may be a
    // link to where its files lie; a work folder never is).
    enum Listing { StayOnLinks, FollowLink };

    // What a listing shows without hidden entries, and everything.
    static const QDir::Filters ListedEntries;
    static const QDir::Filters AllEntries;

    // Renames from to to, replacing a file (or link) there in one step.
    static bool renameOver(const QString& from, const QString& to);
    // Removes what the directory at path lists under filters; links are removed themselves.
    static void clearEntries(const QString& path, QDir::Filters filters);
    // Removes a folder with all it holds, whatever the names inside; links inside are removed,
    // never followed. False when something stays (the folder included).
    static bool removeTree(const QString& path);
    // Removes everything inside the folder at path but its entry named kept, as removeTree does.
    // True when nothing else is left there (or there is no folder at path).
    static bool clearFolderBut(const QString& path, const QString& kept);
    // Removes what bears the path unless it is a folder: a file, a link (not what it leads to)
    // or anything else. True when nothing but a folder bears the path afterwards.
    static bool removeEntry(const QString& path);
    // Whether anything, a dangling link included, bears the path.
    static bool occupied(const QString& path);
    // Every name the folder holds, hidden ones included, without "." and ".."; *allText (when
    // given) becomes false when a name is no valid text in the file name encoding (it is left
    // out, as no name of the program's can be such). A folder that is a link lists nothing,
    // unless listing is FollowLink.
    // Nothing is listed where nothing, or no folder, bears the path, and where the listing fails:
    // only for a look whose failure loses nothing (a leftover not removed this time).
    static QStringList namesIn(const QString& path, bool* allText = nullptr, Listing listing = StayOnLinks);
    // The same into *names, telling a failure from an empty folder: false (errno says why) when
    // the folder could not be opened or read, whatever the reason (nothing there, no folder, too
    // many open files, no memory, a read error); then *names is empty.
    static bool list(const QString& path, QStringList* names, bool* allText = nullptr, Listing listing = StayOnLinks);
    static Part partAt(const QString& path);
};
