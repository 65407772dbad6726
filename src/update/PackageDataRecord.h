#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The record of what the program has written in a data directory: the file ".package-record"
// there, which names each entry the program made and has not removed since. The data directory
// may lead to a folder that holds the user's files as well (a link or a bind mount to the
// documents): only what the record vouches for is the program's, and the program replaces or
// removes nothing else. A name is entered before anything is made under it, and dropped once
// what bore it has gone; a name whose entry has gone otherwise, or whose file is no longer the
// one the program put there, is dropped the next time the record is put in order (prune), so
// that a file the user makes later under that name is not taken for the program's.
//
// The file holds the line "Tarsil package record 2", then one line per name, its fields apart by
// a space: "work" and the name, or "kept", the name and the identity of each file the program
// has put under it (one, or two while one replaces the other: the old and the new, either being
// the program's). An identity is the file's size and its modification time in nanoseconds,
// "<size>:<time>": a file the user puts under the name, or writes over, has another, and is the
// user's. Names are percent-encoded as the program writes them. The record vouches only for what
// the program makes: a work name has the form of one (".import-" or ".unpack-" and six letters or
// digits, a partial download "<name>.<six>.part" of the manifest or a device package, the
// archive "<name>.pkz" of a file the stored manifest names), a kept name is the manifest's or a
// package's ("<name>.pkg" of a plain file name); a record with any other line, a name with a
// control character (an encoded NUL among them) or in another encoding, a name twice, or more
// than MaxSize bytes is foreign, as a damaged one is. It is replaced in one step, as every stored
// file is (PackageStoredFile), and never made larger than MaxSize. Anything under its name that
// does not read as a record (another file, a link, a FIFO) is none of the program's: it stays,
// and nothing is entered until it is gone. A record of the earlier form ("Tarsil package record
// 1", without identities) vouches for nothing: it counts as none, and the first name entered
// replaces it.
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

    // What a kept file was when the program put it in place.
    struct Identity
    {
        qint64 size = -1;
        qint64 modified = 0;
        bool operator==(const Identity& other) const { return size == other.size && modified == other.modified; }
    };

    static const QString FileName;
    // Room for the names of a few thousand packages of the longest names.
    static const qint64 MaxSize;

    // Reads the record of the data directory at data (absolute, without a trailing "/") of the
    // application applicationName (its manifest is applicationName + ".pkm").
    PackageDataRecord(const QString& data, const QString& applicationName);

    State state() const { return m_state; }
    // Whether names can be entered: the record was read, or there is none yet (it is made with
    // the first name entered).
    bool isUsable() const { return m_state != State::Foreign; }

    // Whether the record names name.
    bool holds(const QString& name) const;
    // Whether what bears name is the program's: a work name that something bears, or a kept
    // name borne by a regular file whose identity the record holds.
    bool owns(const QString& name) const;
    // Whether the program may put a file under name: nothing bears it, or a file of the
    // program's (owns).
    bool mayTake(const QString& name) const;
    // The names of a kind, in a fixed order.
    QStringList names(Kind kind) const;

    // With no record read (Absent), takes what a data directory without one holds of the
    // program's as its own: each kept name with the identity of the file at its path (the name's
    // in the data directory, or where an interrupted import had moved it), and the work names.
    // Nothing is written: the record is made with the first name entered (or write), so that a
    // folder where the program is refused gets none.
    void adopt(const QMap<QString, QString>& keptPaths, const QStringList& work);
    // Whether this object adopted what it holds (there was no record when it was made).
    bool isAdopted() const { return m_adopted; }
    // Writes the record as it is; false when it cannot be written.
    bool write() { return save(); }

    // Enters work names (before anything is made under them) and writes the record; false when
    // it cannot be written, or a name is longer than any file's may be. A kept name entered as
    // work becomes work.
    bool enterWork(const QStringList& names);
    // Enters name as kept with the identity of the regular file at path, which is about to take
    // the name (by a rename, which keeps it), beside the identity of what bears the name now
    // when that is the program's; and writes the record. False when there is no such file or the
    // record cannot be written.
    bool expect(const QString& name, const QString& path);
    // The same for each of names with the file of the same name in folder; a name whose file is
    // not there (it has taken the name already) keeps what the record holds for it, which must
    // be a kept name.
    bool expectAll(const QStringList& names, const QString& folder);
    // Once the expected files have taken their names: each kept name of names keeps only the
    // identity of the file that bears it (when that is one of its own), and the record is
    // written when that changed.
    bool settle(const QStringList& names);
    // Drops names and writes the record (when it changed).
    bool drop(const QStringList& names);
    // Drops the names that nothing of the program's bears any more: kept names where nothing, a
    // folder or a file of another identity is found, and work names where nothing is.
    bool prune();
    // Enters a new work name: prefix, six random letters or digits, suffix, under which nothing
    // lies. Empty when no name could be entered.
    QString reserve(const QString& prefix, const QString& suffix = QString());
    // Removes the record's file when it names no work (what it holds besides is what a data
    // directory without a record is found to hold), so that work that was refused or failed
    // leaves a data directory that had no record as it was. The names stay in this object.
    bool withdraw();

    // The identity of the regular file at path; false when there is none (a link, a folder,
    // anything else, or nothing).
    static bool identityOf(const QString& path, Identity* identity);
    // Removes the temporary files of the record (".package-record.<eight hex digits>.tmp") that
    // a process killed while it replaced the record left in the data directory at data: regular
    // files that hold a part of a record, nothing else.
    static void removeLeftovers(const QString& data);

    // "The update data folder <data> holds <names>, which Tarsil did not write" (at most three
    // names, each quoted short as messages quote a manifest's names, and how many more).
    static QString foreignText(const QString& data, const QStringList& names);

private:
    struct Entry
    {
        Kind kind = Kind::Work;
        QVector<Identity> identities;
    };

    bool read(const QByteArray& text);
    // Enters name as kept with the identity of the file at path beside that of the file bearing
    // it now when that is the program's, without writing; false when there is no such file.
    bool addExpected(const QString& name, const QString& path);
    bool isWorkForm(const QString& name, bool* archive) const;
    bool isKeptForm(const QString& name) const;
    // The identities of the kept entry that the file bearing name has (at most one).
    QVector<Identity> present(const QString& name, const Entry& entry) const;
    QString pathOf(const QString& name) const;
    bool save();

    QString m_data;
    QString m_applicationName;
    State m_state;
    bool m_adopted = false;
    QMap<QString, Entry> m_names;
};
