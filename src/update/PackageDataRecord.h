#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The record of what the program has written in a data directory: the file ".package-record"
// there, which names each entry the program made and has not removed since. The data directory
// may lead to a folder that holds the user's files as well (a link or a bind mount to the
// documents): only what the record names is the program's, whatever its name, and the program
// replaces or removes nothing else. A name is entered before anything is made under it, and
// dropped once what bore it has gone; a name whose entry has gone otherwise is dropped the next
// time the record is put in order (prune), so that a file the user makes later under that name
// is not taken for the program's.
//
// The file holds the line "Tarsil package record 1", then one line per name: its kind ("kept"
// or "work") and the name, percent-encoded, apart by a space. It is replaced in one step, as
// every stored file is (PackageStoredFile). Anything under its name that does not read as a
// record (another file, a link, a FIFO) is none of the program's: it stays, and nothing is
// entered until it is gone.
//
// Objects are short-lived and read the file when made; only one holder of the package lock
// changes it at a time.
class PackageDataRecord
{
public:
    // A name the program keeps (the manifest, a package), or one of its work in progress (an
    // import's or an unpack's folder, a downloaded archive, a partial download), which goes once
    // that work is finished or undone.
    enum class Kind { Kept, Work };
    // No record yet (a new data directory, or one an earlier version wrote), one read, or
    // something else under the record's name.
    enum class State { Absent, Read, Foreign };

    static const QString FileName;

    // Reads the record of the data directory at data (absolute, without a trailing "/").
    explicit PackageDataRecord(const QString& data);

    State state() const { return m_state; }
    // Whether names can be entered: the record was read, or there is none yet (it is made with
    // the first name entered).
    bool isUsable() const { return m_state != State::Foreign; }

    // Whether the record names name.
    bool holds(const QString& name) const;
    // Whether what bears name is the program's: the record names it and something bears it, not
    // a folder where the program keeps a file.
    bool owns(const QString& name) const;
    // Whether the program may put a file under name: nothing bears it, or a file (or link) of
    // the program's.
    bool mayTake(const QString& name) const;
    // The names of a kind, in a fixed order.
    QStringList names(Kind kind) const;

    // Enters names (before anything is made under them) and writes the record; false when it
    // cannot be written, or a name is longer than any file's may be. Entering a name that is
    // there already changes its kind.
    bool enter(const QStringList& names, Kind kind);
    // Drops names and writes the record (when it changed).
    bool drop(const QStringList& names);
    // Drops the names that nothing of the program's bears any more: kept names where nothing,
    // or a folder, is found, and work names where nothing is.
    bool prune();
    // Enters a new work name: prefix, six random letters or digits, suffix, under which nothing
    // lies. Empty when no name could be entered.
    QString reserve(const QString& prefix, const QString& suffix = QString());

    // "The update data folder <data> holds <names>, which Tarsil did not write" (at most three
    // names, each quoted short as messages quote a manifest's names, and how many more).
    static QString foreignText(const QString& data, const QStringList& names);

private:
    bool save();

    QString m_data;
    State m_state;
    QMap<QString, Kind> m_names;
};
