#include "update/PackageDataRecord.h"

#include "settings/XmlScriptAttribute.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDecompressor.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/UpdaterManifestReader.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <climits>
#include <sys/stat.h>

namespace {

const QByteArray Header("Tarsil package record 2");
// The form an earlier version wrote, whose names carry no identity.
const QByteArray EarlierHeader("Tarsil package record 1");
const QByteArray KeptWord("kept");
const QByteArray WorkWord("work");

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
    return QByteArray::number(identity.size) + ':' + QByteArray::number(identity.modified);
}

bool readIdentity(const QByteArray& field, PackageDataRecord::Identity* identity)
{
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,17}):(-?[1-9][0-9]{0,18}|0)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(field));
    if (!match.hasMatch())
        return false;
    bool sizeOk = false;
    bool timeOk = false;
    identity->size = match.captured(1).toLongLong(&sizeOk);
    identity->modified = match.captured(2).toLongLong(&timeOk);
    return sizeOk && timeOk;
}

} // namespace

const QString PackageDataRecord::FileName = QStringLiteral(".package-record");
const qint64 PackageDataRecord::MaxSize = qint64(4) << 20;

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
    if (text.startsWith(EarlierHeader + '\n')) {
        // Vouches for nothing: what the data directory holds of the program's is found anew.
        m_state = State::Absent;
        return;
    }
    if (read(text))
        m_state = State::Read;
}

bool PackageDataRecord::read(const QByteArray& whole)
{
    QByteArray text = whole;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != Header)
        return false;
    QMap<QString, Entry> names;
    bool archives = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QString name;
        if (fields.size() < 2 || !decodeName(fields.at(1), &name) || names.contains(name))
            return false;
        Entry entry;
        if (fields.at(0) == WorkWord && fields.size() == 2) {
            bool archive = false;
            if (!isWorkForm(name, &archive))
                return false;
            archives = archives || archive;
        } else if (fields.at(0) == KeptWord && (fields.size() == 3 || fields.size() == 4) && isKeptForm(name)) {
            entry.kind = Kind::Kept;
            for (int field = 2; field < fields.size(); ++field) {
                Identity identity;
                if (!readIdentity(fields.at(field), &identity) || entry.identities.contains(identity))
                    return false;
                entry.identities << identity;
            }
        } else {
            return false;
        }
        names.insert(name, entry);
    }
    if (archives) {
        // An archive is only ever downloaded for a file the stored manifest names.
        QByteArray bytes;
        PackageStoredFile::read(pathOf(m_applicationName + QStringLiteral(".pkm")), PackageDecompressor::ManifestLimit,
                                &bytes);
        const PackageUpdaterResult manifest = PackageUpdaterManifest().parse(bytes, m_applicationName);
        QSet<QString> given;
        for (const PackageFileEntry& file : manifest.files)
            given << file.archiveName();
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (it.value().kind == Kind::Work && it.key().endsWith(QLatin1String(".pkz")) && !given.contains(it.key()))
                return false;
        }
    }
    m_names = names;
    return true;
}

bool PackageDataRecord::isWorkForm(const QString& name, bool* archive) const
{
    static const QRegularExpression folder(QStringLiteral("^\\.(import|unpack)-[A-Za-z0-9]{6}$"));
    static const QRegularExpression partial(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}\\.part$"));
    static const QRegularExpression devicePackage(QStringLiteral("^[0-9]{6}\\.pkg$"));
    *archive = false;
    if (folder.match(name).hasMatch())
        return true;
    const QRegularExpressionMatch download = partial.match(name);
    if (download.hasMatch()) {
        const QString final = download.captured(1);
        return final == m_applicationName + QStringLiteral(".pkm") || devicePackage.match(final).hasMatch();
    }
    if (name.endsWith(QLatin1String(".pkz"))) {
        *archive = true;
        return UpdaterManifestReader::isPlainFileName(name.chopped(4), m_applicationName);
    }
    return false;
}

bool PackageDataRecord::isKeptForm(const QString& name) const
{
    return name == m_applicationName + QStringLiteral(".pkm")
           || (name.endsWith(QLatin1String(".pkg"))
               && UpdaterManifestReader::isPlainFileName(name.chopped(4), m_applicationName));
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
    Identity identity;
    if (entry.kind == Kind::Kept && identityOf(pathOf(name), &identity) && entry.identities.contains(identity))
        return {identity};
    return {};
}

bool PackageDataRecord::owns(const QString& name) const
{
    const auto it = m_names.constFind(name);
    if (it == m_names.cend())
        return false;
    if (it.value().kind == Kind::Kept)
        return !present(name, it.value()).isEmpty();
    return PackageDataEntries::partAt(pathOf(name)) != PackageDataEntries::Part::None;
}

bool PackageDataRecord::mayTake(const QString& name) const
{
    const PackageDataEntries::Part part = PackageDataEntries::partAt(pathOf(name));
    return part == PackageDataEntries::Part::None || (part != PackageDataEntries::Part::Folder && owns(name));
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
        if (isKeptForm(it.key()) && identityOf(it.value(), &identity)) {
            entry.identities << identity;
            m_names.insert(it.key(), entry);
        }
    }
    bool archive = false;
    for (const QString& name : work) {
        if (isWorkForm(name, &archive))
            m_names.insert(name, Entry());
    }
}

bool PackageDataRecord::enterWork(const QStringList& names)
{
    if (!isUsable())
        return false;
    for (const QString& name : names) {
        if (!isPlainName(name) || !fitsTheSystem(name) || hasControlCharacter(name))
            return false;
    }
    bool changed = m_state == State::Absent;
    for (const QString& name : names) {
        if (!m_names.contains(name) || m_names.value(name).kind != Kind::Work) {
            m_names.insert(name, Entry());
            changed = true;
        }
    }
    return !changed || save();
}

bool PackageDataRecord::addExpected(const QString& name, const QString& path)
{
    Identity identity;
    if (!isKeptForm(name) || !fitsTheSystem(name) || !identityOf(path, &identity))
        return false;
    Entry entry;
    entry.kind = Kind::Kept;
    entry.identities = present(name, m_names.value(name));
    if (!entry.identities.contains(identity))
        entry.identities << identity;
    m_names.insert(name, entry);
    return true;
}

bool PackageDataRecord::expect(const QString& name, const QString& path)
{
    return isUsable() && addExpected(name, path) && save();
}

bool PackageDataRecord::expectAll(const QStringList& names, const QString& folder)
{
    if (!isUsable())
        return false;
    for (const QString& name : names) {
        if (!addExpected(name, folder + QLatin1Char('/') + name)
            && (!holds(name) || m_names.value(name).kind != Kind::Kept))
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
    if (m_state != State::Read)
        return m_state == State::Absent;
    bool changed = false;
    for (const QString& name : names)
        changed = m_names.remove(name) > 0 || changed;
    return !changed || save();
}

bool PackageDataRecord::prune()
{
    QStringList gone;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const bool kept = it.value().kind == Kind::Kept;
        if (kept ? present(it.key(), it.value()).isEmpty()
                 : PackageDataEntries::partAt(pathOf(it.key())) == PackageDataEntries::Part::None)
            gone << it.key();
    }
    return drop(gone);
}

QString PackageDataRecord::reserve(const QString& prefix, const QString& suffix)
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
        name += suffix;
        if (holds(name) || PackageDataEntries::occupied(pathOf(name)))
            continue;
        return enterWork(QStringList{name}) ? name : QString();
    }
    return QString();
}

bool PackageDataRecord::withdraw()
{
    if (m_state != State::Read || !names(Kind::Work).isEmpty())
        return false;
    if (!QFile::remove(pathOf(FileName)))
        return false;
    PackageStoredFile::syncFolder(m_data);
    m_state = State::Absent;
    return true;
}

bool PackageDataRecord::identityOf(const QString& path, Identity* identity)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity->size = status.st_size;
    identity->modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

void PackageDataRecord::removeLeftovers(const QString& data)
{
    static const QRegularExpression leftover(QStringLiteral("^\\.package-record\\.[0-9a-f]{8}\\.tmp$"));
    for (const QString& name : PackageDataEntries::namesIn(data)) {
        if (!leftover.match(name).hasMatch())
            continue;
        // Only what the program writes there: a record, or the first part of one.
        const QString path = data + QLatin1Char('/') + name;
        QByteArray text;
        if (PackageStoredFile::read(path, MaxSize, &text)
            && (text.startsWith(Header + '\n') || (Header + '\n').startsWith(text) || text.startsWith(EarlierHeader + '\n')
                || (EarlierHeader + '\n').startsWith(text)))
            PackageDataEntries::removeEntry(path);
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

bool PackageDataRecord::save()
{
    if (!isUsable())
        return false;
    QByteArray text = Header + '\n';
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const QByteArray name = QUrl::toPercentEncoding(it.key());
        if (it.value().kind == Kind::Work) {
            text += WorkWord + ' ' + name + '\n';
        } else {
            text += KeptWord + ' ' + name;
            for (const Identity& identity : it.value().identities)
                text += ' ' + identityText(identity);
            text += '\n';
        }
    }
    QString reason;
    if (text.size() > MaxSize || !PackageStoredFile::replace(pathOf(FileName), text, &reason))
        return false;
    m_state = State::Read;
    return true;
}
