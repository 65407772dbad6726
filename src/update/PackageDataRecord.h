#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <memory>

class PackageStoredManifest;

// The record of what the program has written in a data directory: the file ".package-record"
// there, which names each entry the program made and has not removed since. The data directory
// may lead to a folder that holds the user's files as well (a link or a bind mount to the
// documents): only what the record vouches for is the program's, and the program replaces or
// removes nothing else. A name is entered before anything is made under it, and dropped once
// what bore it has gone.
//
// A kept file (the manifest, a package) is known by its content: the record holds its size and
// CRC-32 (for a package the manifest's checksum, for the manifest its own), and a file under the
// name is the program's when its content has them, whatever its time or its inode, so that a
// data directory restored from a backup or copied stays the program's. The content is read only
// when the file is about to be replaced, removed or refused for being the user's, never to put
// the record in order: a file of another content under the name is the user's, and the name is
// dropped once nothing, or a file of another size, bears it (prune).
//
// Work in progress carries a random token that the record keeps beside its name (32 hexadecimal
// digits): a work folder (".import-" or ".unpack-" and six letters or digits) holds it in its
// file "token", written before anything else goes into the folder: the folder is made under its
// name and ".tmp", given its token there and only then renamed, so that no folder under a work
// name is ever without its token; and the token is the last thing removed of it. A kill leaves at
// most a folder of either name form holding nothing or only its token, which goes at the next
// start (removeEmptyFolders); a file written for a while
// beside its final name bears it in its name ("<final name>.<token>.part": a download of the
// manifest, a device package or a program archive, or a stored file being replaced). A folder or
// file without its token is not the program's, whatever its name or what the record says: it is
// never finished, moved or removed.
//
// The file holds the line "Tarsil package record 3", then one line per name, its fields apart by
// a space: "work", the name and its token; or "kept", the name and the identity of each file the
// program has put under it (one, or two while one replaces the other: the old and the new, either
// being the program's), "<size>:<CRC-32 in eight hexadecimal digits>". Names are percent-encoded
// as the program writes them. A kept name is the manifest's or a package's ("<name>.pkg" of a
// plain file name); a record with any other line, a name with a control character (an encoded
// NUL among them) or in another encoding, a name twice, or more than MaxSize bytes is foreign, as
// a damaged one is. A kept file is never larger than what a stored file may be
// (PackageAppData::MaxFilePackageSize, the bound of a manifest's files): a line that states more
// for a name (a damaged or hand-edited record) vouches for nothing, and is left out as it is read,
// so that the file under the name is the user's and is never read (nor removed or replaced). It is replaced in one step, as every stored file is (PackageStoredFile), and
// never made larger than MaxSize. Anything under its name that does not read as a record (another
// file, a link, a FIFO) is none of the program's: it stays, and nothing is entered until it is
// gone.
//
// Records of earlier forms: "Tarsil package record 1" (names without identities) vouches for
// nothing and counts as none. "Tarsil package record 2" (identities of size and modification
// time, work names without tokens) is taken over: what the data directory holds of the
// program's is judged by content as in a directory without a record (PackageEarlierFiles), and a
// kept file whose size and modification time are still those the record gives is the program's
// as well; its work names vouch for nothing. The first record written replaces it.
//
// A record once written stays, whatever a check or an import then meets (a server down or
// refusing, a name held, a failure): the search of a data directory without one is made once.
//
// Objects are short-lived and read the file when made; only one holder of the package lock
// changes it at a time. A content read that an object makes stops when the flag given to
// setCancelled is set (the window closing): the file then counts as none of the program's, and
// is left as it is.
class PackageDataRecord
{
public:
    // A name the program keeps (the manifest, a package), or one of its work in progress (an
    // import's or an unpack's folder, a partial file), which goes once that work is finished or
    // undone.
    enum class Kind { Kept, Work };
    // No record yet (a new data directory, or one an earlier version wrote), one read, or
    // something else under the record's name.
    enum class State { Absent, Read, Foreign };

    // What a kept file holds.
    struct Identity
    {
        qint64 size = -1;
        quint32 checksum = 0;
        bool operator==(const Identity& other) const { return size == other.size && checksum == other.checksum; }
    };

    static const QString FileName;
    // Room for the names of a few thousand packages of the longest names.
    static const qint64 MaxSize;
    // The file of a work folder that holds its token.
    static const QString TokenName;

    // Reads the record of the data directory at data (absolute, without a trailing "/") of the
    // application applicationName (its manifest is applicationName + ".pkm").
    PackageDataRecord(const QString& data, const QString& applicationName);

    State state() const { return m_state; }
    // Whether names can be entered: the record was read, or there is none yet (it is made with
    // the first name entered) and what the data directory holds of the program's has been
    // judged (no search left it unjudged: setUnjudged).
    bool isUsable() const { return m_state != State::Foreign && !m_unjudged; }
    // With no record read: what the data directory holds of the program's is not known (its
    // search was cut short, or not made), so no name may be entered, nor the record made: it
    // would disown the program's files there.
    void setUnjudged() { m_unjudged = m_state == State::Absent; }

    // Whether the record names name.
    bool holds(const QString& name) const;
    // Whether what bears name is the program's: a kept name borne by a regular file whose
    // content has an identity the record holds (read now), or, recorded or not, one the stored
    // manifest names by that content (the stored manifest being the program's: the one the record
    // names, or where it names none, one that reads as the program's manifest, which is then the
    // program's too); or a work name borne by its work (isOwnWork). (Files of an earlier install
    // copied into the data directory after its record was written are the program's so.)
    bool owns(const QString& name) const;
    // Whether the program may put a file under name: nothing bears it, or a file of the
    // program's (owns).
    bool mayTake(const QString& name) const;
    // Whether the work name is borne by the program's work: a folder holding the name's token,
    // a regular file under a name that bears it, or (adopted by content) whatever bears it.
    bool isOwnWork(const QString& name) const;
    // The token the record keeps for a work name; empty for work adopted by its content (and
    // for any other name).
    QString tokenOf(const QString& name) const;
    // The names of a kind, in a fixed order.
    QStringList names(Kind kind) const;
    // Whether name has the form of a work folder's (".import-" or ".unpack-" and six letters or
    // digits).
    static bool isFolderName(const QString& name);
    // The name a work folder bears while it is made (its name and ".tmp").
    static QString makingName(const QString& name);
    // Whether name is one the program keeps a file under: the manifest's of applicationName or a
    // package's ("<name>.pkg" of a plain file name).
    static bool isKeptName(const QString& name, const QString& applicationName);
    // The token that the work folder at folder holds (its file "token", a regular file of a
    // token's form); empty when there is none.
    static QString folderToken(const QString& folder);

    // With no record read (Absent), takes what a data directory without one holds of the
    // program's as its own: each kept name with the content of the file at its path (the name's
    // in the data directory, or where an interrupted import had moved it), and the work names
    // (found by their content, so that they need no token). Taking over a record of the second
    // form adds the kept files it vouches for that are still as it gives them. Nothing is
    // written: the record is made with the first name entered, or write (the lock's recovery
    // writes it once the data directory has been judged).
    void adopt(const QMap<QString, QString>& keptPaths, const QStringList& work);
    // Whether this object adopted what it holds (there was no record of this form when it was
    // made).
    bool isAdopted() const { return m_adopted; }
    // The content reads this object makes from now on stop once cancelled (when not null) is set.
    void setCancelled(const std::atomic<bool>* cancelled) { m_cancelled = cancelled; }
    // Writes the record as it is; false when it cannot be written.
    bool write() { return save(); }

    // Makes a new work folder: prefix and six random letters or digits, under which nothing
    // lies, entered in the record with a new token, made under that name and ".tmp" (the steps
    // "work folder made", "work folder token made" once its token's file is made, still empty,
    // and "work folder token" once it is made and holds its token, flushed to
    // the disk), then renamed to the name. Empty when it could not be made (then nothing is left
    // of it, and lacksRoom says whether the disk was full).
    QString makeFolder(const QString& prefix);
    // Removes a work folder with all it holds, its token last (the steps "work emptied" and "work
    // token removed"): until the folder is empty it still says whose it is. Links inside are
    // removed, never followed. True when nothing is left at folder.
    static bool removeFolder(const QString& folder);
    // Removes what a kill during the making or the removal of work folders left in the data
    // directory (followed where it is a link): a real folder of a work folder's name form, or of
    // one being made, that holds nothing, or only the token the record keeps for that work (of
    // one being made, what a kill while it was written leaves of that token: an empty file or
    // its first part). A folder holding anything else, another token among it, stays as it is.
    // Only the folders of the record's work are listed (any other goes only when empty). stop,
    // when given and set, ends it before the next folder (the others are seen to the next time).
    // False when it was stopped, or a listing failed (the data directory's, or such a folder's):
    // what that holds is unknown, and it stays.
    bool removeEmptyFolders(const std::atomic<bool>* stop = nullptr) const;
    // Whether the last write of this object (its file, a work folder or its token) failed because
    // the disk, or the user's share of it, was full.
    bool lacksRoom() const;
    // Enters the name of a new partial file beside finalName ("<final name>.<token>.part", under
    // which nothing lies) and writes the record, before the caller makes the file. Empty when it
    // cannot be entered (a name longer than any file's may be among the reasons).
    QString reservePart(const QString& finalName);

    // Enters name as kept with the identity of the regular file at path, which is about to take
    // the name (by a rename, which keeps it), beside the identity of what bears the name now
    // when that is the program's; and writes the record. The file's content is read. False when
    // there is no such file or the record cannot be written.
    bool expect(const QString& name, const QString& path);
    // The same when the file's CRC-32 is known (checked by the caller): nothing is read.
    bool expect(const QString& name, const QString& path, quint32 checksum);
    // The same for each name of checksums (with its CRC-32) with the file of that name in folder;
    // a name whose file is not there (it has taken the name already) keeps what the record holds
    // for it, which must be a kept name.
    bool expectAll(const QMap<QString, quint32>& checksums, const QString& folder);
    // Once the expected files have taken their names: each kept name of names keeps only the
    // identity of the file that bears it (when that is one of its own), and the record is
    // written when that changed.
    bool settle(const QStringList& names);
    // Drops names and writes the record (when it changed).
    bool drop(const QStringList& names);
    // Drops the names that nothing of the program's bears any more: kept names where nothing, no
    // regular file or a file of another size is found (the content is not read), and work names
    // where nothing, or what is not the program's work (isOwnWork), is.
    bool prune();

    // The identity of the regular file at path, its content read (or remembered from an earlier
    // read of the very same file, unchanged since); false when there is none (a link, a folder,
    // anything else, or nothing), it cannot be read, or cancelled (when given) is set before the
    // read has ended. May be called from any thread.
    static bool contentOf(const QString& path, Identity* identity, const std::atomic<bool>* cancelled = nullptr);
    // Removes the temporary files of the record (".package-record.<eight hex digits>.tmp") that
    // a process killed while it replaced the record left in the data directory at data (followed
    // where it is a link): regular files that hold a part of a record, nothing else.
    static void removeLeftovers(const QString& data);

    // "The update data folder <data> holds <names>, which Tarsil did not write" (at most three
    // names, each quoted short as messages quote a manifest's names, and how many more).
    static QString foreignText(const QString& data, const QStringList& names);
    // A refusal for such names: foreignText, ": nothing was <done>." and what the user can do
    // about it.
    static QString refusalText(const QString& data, const QStringList& names, const QString& done);
    // What the user can do about a data folder that is not one of the program's own.
    static QString ownFolderAdvice();

private:
    struct Entry
    {
        Kind kind = Kind::Work;
        QVector<Identity> identities;
        // A work name's token; empty for work adopted by its content.
        QString token;
    };
    // A file that the record expects under a name, as the system shows it without reading it:
    // the same file after its rename to the name.
    struct Expected
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        quint32 checksum = 0;
    };
    // Size and modification time in nanoseconds, as the second form of the record gave them.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modified = 0;
        bool operator==(const Stamp& other) const { return size == other.size && modified == other.modified; }
    };

    bool read(const QByteArray& text);
    bool readEarlier(const QByteArray& text);
    // Enters name as kept with identity, the file at path about to take the name, beside the
    // identity of what bears the name now when that is the program's, without writing.
    bool addExpected(const QString& name, const QString& path, const Identity& identity);
    bool isWorkForm(const QString& name, const QString& token) const;
    bool isKeptForm(const QString& name) const;
    // The identities of the kept entry that the file bearing name has (at most one).
    QVector<Identity> present(const QString& name, const Entry& entry) const;
    // The part of owns for a kept name the record does not vouch for: whether the stored
    // manifest, itself the program's, names the file under it by its content.
    bool isVouchedByStoredManifest(const QString& name) const;
    QString pathOf(const QString& name) const;
    // A name under which nothing lies, nor under its making name (".tmp" added), and that the
    // record does not hold: prefix and six random letters or digits.
    QString freeFolderName(const QString& prefix) const;
    bool enter(const QString& name, const QString& token);
    bool save();

    QString m_data;
    QString m_applicationName;
    State m_state;
    const std::atomic<bool>* m_cancelled = nullptr;
    // The system's error number of the last write that failed.
    int m_failure = 0;
    // The stored manifest, read the first time isVouchedByStoredManifest needs it.
    mutable std::shared_ptr<PackageStoredManifest> m_storedManifest;
    bool m_adopted = false;
    bool m_unjudged = false;
    QMap<QString, Entry> m_names;
    QHash<QString, Expected> m_expected;
    // What a record of the second form gave each kept name.
    QMap<QString, QVector<Stamp>> m_earlierStamps;
};
