#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

#include <functional>

// A file that the update functions keep for themselves (the calibration copies, the update
// manifest and the packages in the data directory), read and written on the system's own file
// calls. What lies under the file's name may be anything: only a regular file is ever read, a
// symbolic link is never followed, and opening never waits (a FIFO in the file's place would
// block an ordinary open until something writes to it).
class PackageStoredFile
{
public:
    // Whether a regular file lies at path (not a link to one, nor anything else).
    static bool exists(const QString& path);

    // The whole regular file at path, when it holds at most maxSize bytes. False when nothing is
    // there, or a symbolic link, a FIFO, a device or a folder, or when the file is larger or
    // cannot be read.
    static bool read(const QString& path, qint64 maxSize, QByteArray* bytes);

    // Puts a regular file holding bytes under path in one step: it is written to a new file
    // beside it, flushed to the disk and renamed over the name, so that the name holds the old
    // or the new file, never a part, and whatever lay there (a link included) is replaced rather
    // than written through. False with the system's reason in *error when a step fails; nothing
    // is left beside the name then. beforeRename, when given, is called with the new file's path
    // once it is whole on the disk, right before the rename; false from it stops there (then
    // *error is empty). *failure, when given, gets the system's error number of a failed step
    // (0 when beforeRename stopped it).
    static bool replace(const QString& path, const QByteArray& bytes, QString* error,
                        const std::function<bool(const QString& newFile)>& beforeRename = {},
                        int* failure = nullptr);

    // Puts the regular file at from under the name to in one step, as replace does: it is
    // flushed to the disk first, so that after a power cut the name holds the old file or the
    // whole new one, never a short one, then renamed over whatever lay there (a link is
    // replaced, not followed), and the folder's entries follow it to the disk. False when from
    // is no regular file or a step fails; from is left then.
    static bool moveOver(const QString& from, const QString& to);

    // Puts what the regular file at path holds on the disk; false when it is no regular file or
    // cannot be synced (then *failure, when given, gets the system's error number).
    static bool sync(const QString& path, int* failure = nullptr);
    // Whether the system's error number says that the disk, or the user's share of it, is full.
    static bool isNoRoom(int error);
    // Whether the last failure of file (a write, a flush, its opening) was that.
    static bool isNoRoom(const QFileDevice& file);
    // Puts the entries of the folder at path (names made, renamed or removed) on the disk; some
    // file systems cannot sync a folder, which changes nothing.
    static void syncFolder(const QString& path);
};
