#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The entries of the data directory and of its work folders, looked at and moved on their names
// themselves: a link is removed or renamed as what it is, never followed.
class PackageDataEntries
{
public:
    // What bears a name, the name itself looked at.
    enum class Part { None, Folder, File, Other };

    // What a listing shows without hidden entries, and everything.
    static const QDir::Filters ListedEntries;
    static const QDir::Filters AllEntries;

    // Renames from to to, replacing a file (or link) there in one step.
    static bool renameOver(const QString& from, const QString& to);
    // Removes what the directory at path lists under filters; links are removed themselves.
    static void clearEntries(const QString& path, QDir::Filters filters);
    // Removes a folder with all it holds; links inside are removed, never followed.
    static void removeTree(const QString& path);
    // Whether anything, a dangling link included, bears the path.
    static bool occupied(const QString& path);
    // The names the folder lists under filters, without "." and "..".
    static QStringList namesIn(const QString& path, QDir::Filters filters);
    static Part partAt(const QString& path);
};
