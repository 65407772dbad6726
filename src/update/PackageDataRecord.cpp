#include "update/PackageDataRecord.h"

#include "settings/XmlScriptAttribute.h"
#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageStoredFile.h"
#include "update/PackageStoredManifest.h"
#include "update/PackageWorkSteps.h"
#include "update/RegularFileDescriptor.h"
#include "update/UpdaterManifestReader.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Header("Tarsil package record 3");
// The forms earlier versions wrote: names without identities, and identities of size and
// modification time with work names that carry no token.
const QByteArray FirstHeader("Tarsil package record 1");
const QByteArray SecondHeader("Tarsil package record 2");
const QByteArray KeptWord("kept");
const QByteArray WorkWord("work");

const QRegularExpression& folderForm()
{
    static const QRegularExpression form(QStringLiteral("^\\.(import|unpack)-[A-Za-z0-9]{6}$"));
    return form;
}

// A work folder while it is made: its name and ".tmp". Only once it holds its token does it take
// its name.
const QString MakingSuffix = QStringLiteral(".tmp");

const QRegularExpression& makingForm()
{
    static const QRegularExpression form(QStringLiteral("^\\.(import|unpack)-[A-Za-z0-9]{6}\\.tmp$"));
    return form;
}

const QRegularExpression& partForm()
{
    static const QRegularExpression form(QStringLiteral("^(.+)\\.([0-9a-f]{32})\\.part$"));
    return form;
}

const QRegularExpression& tokenForm()
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form;
}

// Only a plain name of the folder itself.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

// Whether a file can bear the name at all: no longer than the system allows a name (a manifest
// may give one of megabytes, which is never entered).
bool fitsTheSystem(const QString& name)
{
    return QFile::encodeName(name).size() <= NAME_MAX;
}

bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The name a field holds, when the field is exactly what the program writes for it.
bool decodeName(const QByteArray& field, QString* name)
{
    *name = QUrl::fromPercentEncoding(field);
    return QUrl::toPercentEncoding(*name) == field && isPlainName(*name) && fitsTheSystem(*name)
           && !hasControlCharacter(*name);
}

QByteArray identityText(const PackageDataRecord::Identity& identity)
{
    return QByteArray::number(identity.size) + ':'
           + QByteArray::number(identity.checksum, 16).rightJustified(8, '0');
}

bool readIdentity(const QByteArray& field, PackageDataRecord::Identity* identity)
{
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,17}):([0-9a-f]{8})$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(field));
    if (!match.hasMatch())
        return false;
    bool sizeOk = false;
    bool checksumOk = false;
    identity->size = match.captured(1).toLongLong(&sizeOk);
    identity->checksum = match.captured(2).toUInt(&checksumOk, 16);
    return sizeOk && checksumOk;
}

// A new token: 128 random bits from the system's source.
QString newToken()
{
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return token;
}

bool statOf(const QString& path, struct stat* status)
{
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

qint64 modifiedNs(const struct stat& status)
{
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// What a file's content was found to be, by the file as the system shows it without reading it:
// any write changes its change time (and its modification time), a restored or copied file is
// another inode.
QByteArray stampKey(const struct stat& status)
{
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino)) + ':'
           + QByteArray::number(qint64(status.st_size)) + ':' + QByteArray::number(modifiedNs(status)) + ':'
           + QByteArray::number(qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec);
}

struct ContentMemory
{
    QMutex mutex;
    QHash<QByteArray, quint32> checksums;
};

ContentMemory& contentMemory()
{
    static ContentMemory memory;
    return memory;
}

// Writes the token into a new file of the folder, on the disk before anything else goes there:
// 0, or the system's error number.
int writeToken(const QString& folder, const QString& token)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + PackageDataRecord::TokenName);
    RegularFileDescriptor file(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        return errno;
    PackageWorkSteps::reached(QStringLiteral("work folder token made"));
    const QByteArray bytes = token.toLatin1();
    int result = RegularFileDescriptor::writeAll(file.fd, bytes.constData(), bytes.size());
    if (result == 0 && ::fsync(file.fd) != 0)
        result = errno;
    const int closed = file.close();
    if (result != 0 || closed != 0)
        return result != 0 ? result : closed;
    PackageStoredFile::syncFolder(folder);
    return 0;
}

// Whether the folder being made at folder holds, in its file "token", what a kill while the
// token was written leaves of it: nothing, or the first part of the token.
bool holdsTokenBeingWritten(const QString& folder, const QString& token)
{
    QByteArray bytes;
    return PackageStoredFile::read(folder + QLatin1Char('/') + PackageDataRecord::TokenName, 64, &bytes)
           && token.toLatin1().startsWith(bytes);
}

// Renames the folder from to to, where nothing lies (nothing there is ever replaced, an empty
// folder neither): 0, or the system's error number.
int renameFolder(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot refuse to replace: nothing lay there a moment ago, under the lock.
    if (PackageDataEntries::occupied(to))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

} // namespace

const QString PackageDataRecord::FileName = QStringLiteral(".package-record");
const qint64 PackageDataRecord::MaxSize = qint64(4) << 20;
const QString PackageDataRecord::TokenName = QStringLiteral("token");

PackageDataRecord::PackageDataRecord(const QString& data, const QString& applicationName)
    : m_data(data), m_applicationName(applicationName), m_state(State::Absent)
{
    const QString path = pathOf(FileName);
    if (PackageDataEntries::partAt(path) == PackageDataEntries::Part::None)
        return;
    m_state = State::Foreign;
    QByteArray text;
    if (!PackageStoredFile::read(path, MaxSize, &text) || !text.endsWith('\n'))
        return;
    if (text.startsWith(FirstHeader + '\n')) {
        // Vouches for nothing: what the data directory holds of the program's is found anew.
        m_state = State::Absent;
    } else if (text.startsWith(SecondHeader + '\n')) {
        // Taken over: found anew, with the kept files it vouches for that are as it gives them.
        if (readEarlier(text))
            m_state = State::Absent;
    } else if (read(text)) {
        m_state = State::Read;
    }
}

bool PackageDataRecord::read(const QByteArray& whole)
{
    QByteArray text = whole;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != Header)
        return false;
    QMap<QString, Entry> names;
    // Every name read, those whose lines vouch for nothing too.
    QSet<QString> seen;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QString name;
        if (fields.size() < 3 || !decodeName(fields.at(1), &name) || seen.contains(name))
            return false;
        seen.insert(name);
        Entry entry;
        if (fields.at(0) == WorkWord && fields.size() == 3) {
            entry.token = QString::fromLatin1(fields.at(2));
            if (!isWorkForm(name, entry.token))
                return false;
        } else if (fields.at(0) == KeptWord && fields.size() <= 4 && isKeptForm(name)) {
            entry.kind = Kind::Kept;
            for (int field = 2; field < fields.size(); ++field) {
                Identity identity;
                if (!readIdentity(fields.at(field), &identity) || entry.identities.contains(identity))
                    return false;
                entry.identities << identity;
            }
            // A size larger than any file the program stores: the line vouches for nothing.
            if (std::any_of(entry.identities.cbegin(), entry.identities.cend(), [](const Identity& identity) {
                    return identity.size > PackageAppData::MaxFilePackageSize;
                }))
                continue;
        } else {
            return false;
        }
        names.insert(name, entry);
    }
    m_names = names;
    return true;
}

bool PackageDataRecord::readEarlier(const QByteArray& whole)
{
    static const QRegularExpression stampForm(QStringLiteral("^(0|[1-9][0-9]{0,17}):(-?[1-9][0-9]{0,18}|0)$"));
    QByteArray text = whole;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    QMap<QString, QVector<Stamp>> stamps;
    QSet<QString> seen;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QString name;
        if (fields.size() < 2 || !decodeName(fields.at(1), &name) || seen.contains(name))
            return false;
        // Its work names carry no token: they vouch for nothing, and work that an earlier version
        // left is found by its content.
        if (fields.at(0) == WorkWord && fields.size() == 2)
            continue;
        // Every kept name read, those whose lines vouch for nothing too.
        seen.insert(name);
        if (fields.at(0) != KeptWord || fields.size() < 3 || fields.size() > 4 || !isKeptForm(name))
            return false;
        QVector<Stamp> given;
        for (int field = 2; field < fields.size(); ++field) {
            const QRegularExpressionMatch match = stampForm.match(QString::fromLatin1(fields.at(field)));
            if (!match.hasMatch())
                return false;
            Stamp stamp;
            stamp.size = match.captured(1).toLongLong();
            stamp.modified = match.captured(2).toLongLong();
            given << stamp;
        }
        // As in this form: a size larger than any stored file vouches for nothing.
        if (std::none_of(given.cbegin(), given.cend(),
                         [](const Stamp& stamp) { return stamp.size > PackageAppData::MaxFilePackageSize; }))
            stamps.insert(name, given);
    }
    m_earlierStamps = stamps;
    return true;
}

bool PackageDataRecord::isWorkForm(const QString& name, const QString& token) const
{
    if (!tokenForm().match(token).hasMatch())
        return false;
    if (folderForm().match(name).hasMatch())
        return true;
    const QRegularExpressionMatch part = partForm().match(name);
    if (!part.hasMatch() || part.captured(2) != token)
        return false;
    // A download of the manifest, a device package or a program archive, or a stored file being
    // replaced.
    static const QRegularExpression devicePackage(QStringLiteral("^[0-9]{6}\\.pkg$"));
    const QString final = part.captured(1);
    return final == m_applicationName + QStringLiteral(".pkm") || devicePackage.match(final).hasMatch()
           || (final.endsWith(QLatin1String(".pkz"))
               && UpdaterManifestReader::isPlainFileName(final.chopped(4), m_applicationName));
}

bool PackageDataRecord::isKeptForm(const QString& name) const
{
    return isKeptName(name, m_applicationName);
}

bool PackageDataRecord::isKeptName(const QString& name, const QString& applicationName)
{
    return name == applicationName + QStringLiteral(".pkm")
           || (name.endsWith(QLatin1String(".pkg"))
               && UpdaterManifestReader::isPlainFileName(name.chopped(4), applicationName));
}

QString PackageDataRecord::pathOf(const QString& name) const
{
    return m_data + QLatin1Char('/') + name;
}

bool PackageDataRecord::holds(const QString& name) const
{
    return m_names.contains(name);
}

QVector<PackageDataRecord::Identity> PackageDataRecord::present(const QString& name, const Entry& entry) const
{
    if (entry.kind != Kind::Kept)
        return {};
    struct stat status;
    if (!statOf(pathOf(name), &status) || !S_ISREG(status.st_mode))
        return {};
    const qint64 size = qint64(status.st_size);
    if (std::none_of(entry.identities.cbegin(), entry.identities.cend(),
                     [size](const Identity& identity) { return identity.size == size; }))
        return {};
    Identity identity;
    const auto expected = m_expected.constFind(name);
    if (expected != m_expected.cend() && expected->device == quint64(status.st_dev)
        && expected->inode == quint64(status.st_ino) && expected->size == size
        && expected->modified == modifiedNs(status)) {
        // The file this object put under the name (renamed, which changes nothing of it).
        identity.size = size;
        identity.checksum = expected->checksum;
    } else if (!contentOf(pathOf(name), &identity, m_cancelled)) {
        return {};
    }
    if (entry.identities.contains(identity))
        return {identity};
    return {};
}

bool PackageDataRecord::owns(const QString& name) const
{
    const auto it = m_names.constFind(name);
    if (it != m_names.cend() && it.value().kind == Kind::Work)
        return isOwnWork(name);
    if (it != m_names.cend() && !present(name, it.value()).isEmpty())
        return true;
    return m_state == State::Read && isVouchedByStoredManifest(name);
}

bool PackageDataRecord::isVouchedByStoredManifest(const QString& name) const
{
    const QString manifestName = m_applicationName + QStringLiteral(".pkm");
    if (!isKeptForm(name))
        return false;
    // The stored manifest is the program's: the one the record names, or where it names none, one
    // that reads as the program's manifest (as in a data directory without a record).
    const auto recorded = m_names.constFind(manifestName);
    if (recorded != m_names.cend() && present(manifestName, recorded.value()).isEmpty())
        return false;
    if (!m_storedManifest)
        m_storedManifest = std::make_shared<PackageStoredManifest>(pathOf(manifestName), m_applicationName);
    const PackageUpdaterResult& manifest = m_storedManifest->result();
    if (!manifest.ok)
        return false;
    if (name == manifestName)
        return recorded == m_names.cend();
    QList<quint32> sums;
    for (const PackageFileEntry& entry : manifest.files) {
        if (entry.packageName() == name)
            sums << entry.checksum;
    }
    for (const PackageFirmwareEntry& entry : manifest.firmware) {
        if (PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)) == name)
            sums << entry.checksum;
    }
    // No file larger than a stored file may be is read.
    struct stat status;
    Identity identity;
    return !sums.isEmpty() && statOf(pathOf(name), &status) && S_ISREG(status.st_mode)
           && qint64(status.st_size) <= PackageAppData::MaxFilePackageSize
           && contentOf(pathOf(name), &identity, m_cancelled) && sums.contains(identity.checksum);
}

bool PackageDataRecord::isOwnWork(const QString& name) const
{
    const auto it = m_names.constFind(name);
    if (it == m_names.cend() || it.value().kind != Kind::Work)
        return false;
    const QString path = pathOf(name);
    const PackageDataEntries::Part part = PackageDataEntries::partAt(path);
    if (part == PackageDataEntries::Part::None)
        return false;
    // Work an earlier version left, judged by its content when it was adopted.
    if (it.value().token.isEmpty())
        return true;
    if (folderForm().match(name).hasMatch())
        return part == PackageDataEntries::Part::Folder && folderToken(path) == it.value().token;
    // The name itself bears the token.
    return part == PackageDataEntries::Part::File;
}

bool PackageDataRecord::mayTake(const QString& name) const
{
    const PackageDataEntries::Part part = PackageDataEntries::partAt(pathOf(name));
    return part == PackageDataEntries::Part::None || (part != PackageDataEntries::Part::Folder && owns(name));
}

QString PackageDataRecord::tokenOf(const QString& name) const
{
    const auto it = m_names.constFind(name);
    return it != m_names.cend() && it.value().kind == Kind::Work ? it.value().token : QString();
}

bool PackageDataRecord::isFolderName(const QString& name)
{
    return folderForm().match(name).hasMatch();
}

QString PackageDataRecord::makingName(const QString& name)
{
    return name + MakingSuffix;
}

QString PackageDataRecord::folderToken(const QString& folder)
{
    QByteArray bytes;
    if (!PackageStoredFile::read(folder + QLatin1Char('/') + TokenName, 64, &bytes))
        return QString();
    const QString token = QString::fromLatin1(bytes);
    return tokenForm().match(token).hasMatch() ? token : QString();
}

QStringList PackageDataRecord::names(Kind kind) const
{
    QStringList found;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        if (it.value().kind == kind)
            found << it.key();
    }
    return found;
}

void PackageDataRecord::adopt(const QMap<QString, QString>& keptPaths, const QStringList& work)
{
    if (m_state != State::Absent)
        return;
    m_adopted = true;
    for (auto it = keptPaths.cbegin(); it != keptPaths.cend(); ++it) {
        Entry entry;
        entry.kind = Kind::Kept;
        Identity identity;
        if (isKeptForm(it.key()) && contentOf(it.value(), &identity)) {
            entry.identities << identity;
            m_names.insert(it.key(), entry);
        }
    }
    // What a record of the second form vouched for and that is still the very file it gave.
    for (auto it = m_earlierStamps.cbegin(); it != m_earlierStamps.cend(); ++it) {
        struct stat status;
        if (m_names.contains(it.key()) || !statOf(pathOf(it.key()), &status) || !S_ISREG(status.st_mode))
            continue;
        Stamp stamp;
        stamp.size = qint64(status.st_size);
        stamp.modified = modifiedNs(status);
        Entry entry;
        entry.kind = Kind::Kept;
        Identity identity;
        if (it.value().contains(stamp) && contentOf(pathOf(it.key()), &identity) && identity.size == stamp.size) {
            entry.identities << identity;
            m_names.insert(it.key(), entry);
        }
    }
    for (const QString& name : work) {
        const bool archive = name.endsWith(QLatin1String(".pkz"))
                             && UpdaterManifestReader::isPlainFileName(name.chopped(4), m_applicationName);
        if (folderForm().match(name).hasMatch() || archive)
            m_names.insert(name, Entry());
    }
}

QString PackageDataRecord::freeFolderName(const QString& prefix) const
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
        if (!holds(name) && !PackageDataEntries::occupied(pathOf(name))
            && !PackageDataEntries::occupied(pathOf(name + MakingSuffix)))
            return name;
    }
    return QString();
}

bool PackageDataRecord::enter(const QString& name, const QString& token)
{
    if (!isUsable() || !isPlainName(name) || !fitsTheSystem(name) || hasControlCharacter(name) || holds(name))
        return false;
    Entry entry;
    entry.token = token;
    m_names.insert(name, entry);
    if (save())
        return true;
    m_names.remove(name);
    return false;
}

QString PackageDataRecord::makeFolder(const QString& prefix)
{
    const QString name = freeFolderName(prefix);
    const QString token = newToken();
    if (name.isEmpty() || !enter(name, token))
        return QString();
    // Made under its making name, given its token and only then named: a folder under a work
    // name always holds its token.
    const QString making = pathOf(name + MakingSuffix);
    const QByteArray makingPath = QFile::encodeName(making);
    if (::mkdir(makingPath.constData(), 0777) != 0) {
        m_failure = errno;
    } else {
        PackageWorkSteps::reached(QStringLiteral("work folder made"));
        m_failure = writeToken(making, token);
        if (m_failure == 0) {
            PackageWorkSteps::reached(QStringLiteral("work folder token"));
            m_failure = renameFolder(making, pathOf(name));
        }
        if (m_failure == 0) {
            PackageStoredFile::syncFolder(m_data);
            return name;
        }
        ::unlink(QFile::encodeName(making + QLatin1Char('/') + TokenName).constData());
        ::rmdir(makingPath.constData());
    }
    const int failure = m_failure;
    drop(QStringList{name});
    m_failure = failure;
    return QString();
}

bool PackageDataRecord::removeFolder(const QString& folder)
{
    const PackageDataEntries::Part part = PackageDataEntries::partAt(folder);
    if (part != PackageDataEntries::Part::Folder)
        return part == PackageDataEntries::Part::None;
    const QString token = folder + QLatin1Char('/') + TokenName;
    if (!PackageDataEntries::clearFolderBut(folder, TokenName))
        return false;
    PackageWorkSteps::reached(QStringLiteral("work emptied"));
    if (!PackageDataEntries::removeEntry(token))
        return false;
    PackageWorkSteps::reached(QStringLiteral("work token removed"));
    return ::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT;
}

bool PackageDataRecord::lacksRoom() const
{
    return PackageStoredFile::isNoRoom(m_failure);
}

bool PackageDataRecord::removeEmptyFolders(const std::atomic<bool>* stop) const
{
    QStringList names;
    if (!PackageDataEntries::list(m_data, &names, nullptr, PackageDataEntries::FollowLink))
        return false;
    bool listed = true;
    for (const QString& name : qAsConst(names)) {
        if (stop && *stop)
            return false;
        const bool making = makingForm().match(name).hasMatch();
        if (!making && !folderForm().match(name).hasMatch())
            continue;
        const QString path = pathOf(name);
        if (PackageDataEntries::partAt(path) != PackageDataEntries::Part::Folder)
            continue;
        // The token the record keeps for the work (a folder being made bears the name the work
        // was to take). A folder of no work of the record's goes only when it holds nothing: the
        // system removes no folder that holds anything.
        const QString token = tokenOf(making ? name.chopped(MakingSuffix.size()) : name);
        if (token.isEmpty()) {
            ::rmdir(QFile::encodeName(path).constData());
            continue;
        }
        bool allText = true;
        QStringList inside;
        if (!PackageDataEntries::list(path, &inside, &allText)) {
            listed = false;
            continue;
        }
        if (!allText)
            continue;
        // Its token only.
        if (inside == QStringList{TokenName}
            && (folderToken(path) == token || (making && holdsTokenBeingWritten(path, token))))
            PackageDataEntries::removeEntry(path + QLatin1Char('/') + TokenName);
        else if (!inside.isEmpty())
            continue;
        // Fails, and leaves it, when anything came meanwhile.
        ::rmdir(QFile::encodeName(path).constData());
    }
    return listed;
}

QString PackageDataRecord::reservePart(const QString& finalName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString token = newToken();
        const QString name = finalName + QLatin1Char('.') + token + QStringLiteral(".part");
        if (PackageDataEntries::occupied(pathOf(name)))
            continue;
        return enter(name, token) ? name : QString();
    }
    return QString();
}

bool PackageDataRecord::addExpected(const QString& name, const QString& path, const Identity& identity)
{
    struct stat status;
    if (!isKeptForm(name) || !fitsTheSystem(name) || !statOf(path, &status) || !S_ISREG(status.st_mode)
        || qint64(status.st_size) != identity.size)
        return false;
    Entry entry;
    entry.kind = Kind::Kept;
    entry.identities = present(name, m_names.value(name));
    // A file the stored manifest vouches for that the record did not name is the program's as
    // well: the record names it until the new file has taken its place.
    Identity current;
    if (m_state == State::Read && !m_names.contains(name) && isVouchedByStoredManifest(name)
        && contentOf(pathOf(name), &current, m_cancelled))
        entry.identities << current;
    if (!entry.identities.contains(identity))
        entry.identities << identity;
    m_names.insert(name, entry);
    Expected expected;
    expected.device = quint64(status.st_dev);
    expected.inode = quint64(status.st_ino);
    expected.size = identity.size;
    expected.modified = modifiedNs(status);
    expected.checksum = identity.checksum;
    m_expected.insert(name, expected);
    return true;
}

bool PackageDataRecord::expect(const QString& name, const QString& path)
{
    Identity identity;
    return isUsable() && contentOf(path, &identity) && addExpected(name, path, identity) && save();
}

bool PackageDataRecord::expect(const QString& name, const QString& path, quint32 checksum)
{
    struct stat status;
    if (!isUsable() || !statOf(path, &status))
        return false;
    Identity identity;
    identity.size = qint64(status.st_size);
    identity.checksum = checksum;
    return addExpected(name, path, identity) && save();
}

bool PackageDataRecord::expectAll(const QMap<QString, quint32>& checksums, const QString& folder)
{
    if (!isUsable())
        return false;
    for (auto it = checksums.cbegin(); it != checksums.cend(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        struct stat status;
        Identity identity;
        identity.checksum = it.value();
        if (statOf(path, &status) && S_ISREG(status.st_mode))
            identity.size = qint64(status.st_size);
        if (!addExpected(it.key(), path, identity) && (!holds(it.key()) || m_names.value(it.key()).kind != Kind::Kept))
            return false;
    }
    return save();
}

bool PackageDataRecord::settle(const QStringList& names)
{
    bool changed = false;
    for (const QString& name : names) {
        const auto it = m_names.find(name);
        if (it == m_names.end() || it.value().kind != Kind::Kept || it.value().identities.size() < 2)
            continue;
        const QVector<Identity> identity = present(name, it.value());
        if (!identity.isEmpty()) {
            it.value().identities = identity;
            changed = true;
        }
    }
    return !changed || save();
}

bool PackageDataRecord::drop(const QStringList& names)
{
    bool changed = false;
    for (const QString& name : names)
        changed = m_names.remove(name) > 0 || changed;
    if (m_state != State::Read)
        return m_state == State::Absent;
    return !changed || save();
}

bool PackageDataRecord::prune()
{
    QStringList gone;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        if (it.value().kind == Kind::Work) {
            if (!isOwnWork(it.key()))
                gone << it.key();
            continue;
        }
        // Known by its size here: the content is read only where a file is to be replaced,
        // removed or refused.
        struct stat status;
        const bool sized = statOf(pathOf(it.key()), &status) && S_ISREG(status.st_mode)
                           && std::any_of(it.value().identities.cbegin(), it.value().identities.cend(),
                                          [&status](const Identity& identity) {
                                              return identity.size == qint64(status.st_size);
                                          });
        if (!sized)
            gone << it.key();
    }
    return drop(gone);
}

bool PackageDataRecord::contentOf(const QString& path, Identity* identity, const std::atomic<bool>* cancelled)
{
    struct stat before;
    if (!statOf(path, &before) || !S_ISREG(before.st_mode))
        return false;
    const QByteArray key = stampKey(before);
    ContentMemory& memory = contentMemory();
    {
        const QMutexLocker locker(&memory.mutex);
        const auto known = memory.checksums.constFind(key);
        if (known != memory.checksums.cend()) {
            identity->size = qint64(before.st_size);
            identity->checksum = known.value();
            return true;
        }
    }
    bool ok = false;
    const quint32 checksum = storedFileCrc32(path, &ok, cancelled);
    struct stat after;
    // A file that changed while it was read is no content of its own.
    if (!ok || !statOf(path, &after) || stampKey(after) != key)
        return false;
    {
        const QMutexLocker locker(&memory.mutex);
        if (memory.checksums.size() >= 4096)
            memory.checksums.clear();
        memory.checksums.insert(key, checksum);
    }
    identity->size = qint64(before.st_size);
    identity->checksum = checksum;
    return true;
}

void PackageDataRecord::removeLeftovers(const QString& data)
{
    static const QRegularExpression leftover(QStringLiteral("^\\.package-record\\.[0-9a-f]{8}\\.tmp$"));
    for (const QString& name : PackageDataEntries::namesIn(data, nullptr, PackageDataEntries::FollowLink)) {
        if (!leftover.match(name).hasMatch())
            continue;
        // Only what the program writes there: a record, or the first part of one.
        const QString path = data + QLatin1Char('/') + name;
        QByteArray text;
        if (!PackageStoredFile::read(path, MaxSize, &text))
            continue;
        for (const QByteArray& header : {Header, SecondHeader, FirstHeader}) {
            if (text.startsWith(header + '\n') || (header + '\n').startsWith(text)) {
                PackageDataEntries::removeEntry(path);
                break;
            }
        }
    }
}

QString PackageDataRecord::foreignText(const QString& data, const QStringList& names)
{
    QStringList shown;
    for (int i = 0; i < names.size() && i < 3; ++i)
        shown << XmlScriptReading::quoted(names.at(i));
    QString list = shown.join(QStringLiteral(", "));
    if (names.size() > 3)
        list += QStringLiteral(" and %1 more").arg(names.size() - 3);
    return QStringLiteral("The update data folder %1 holds %2, which Tarsil did not write")
        .arg(data, list);
}

QString PackageDataRecord::refusalText(const QString& data, const QStringList& names, const QString& done)
{
    return foreignText(data, names)
           + QStringLiteral(": nothing was %1. Move %2 out of that folder, or %3")
                 .arg(done, names.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                      ownFolderAdvice().left(1).toLower() + ownFolderAdvice().mid(1));
}

QString PackageDataRecord::ownFolderAdvice()
{
    return QStringLiteral("Make the update data folder a folder that holds only Tarsil's files.");
}

bool PackageDataRecord::save()
{
    if (!isUsable())
        return false;
    QByteArray text = Header + '\n';
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const QByteArray name = QUrl::toPercentEncoding(it.key());
        if (it.value().kind == Kind::Work) {
            // Work adopted by its content is finished where it was found; it carries no token
            // that this form could vouch for.
            if (!it.value().token.isEmpty())
                text += WorkWord + ' ' + name + ' ' + it.value().token.toLatin1() + '\n';
        } else {
            text += KeptWord + ' ' + name;
            for (const Identity& identity : it.value().identities)
                text += ' ' + identityText(identity);
            text += '\n';
        }
    }
    QString reason;
    m_failure = 0;
    if (text.size() > MaxSize || !PackageStoredFile::replace(pathOf(FileName), text, &reason, {}, &m_failure))
        return false;
    m_state = State::Read;
    return true;
}
