#include "update/PackageDataRecord.h"

#include "settings/XmlScriptAttribute.h"
#include "update/PackageDataEntries.h"
#include "update/PackageStoredFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QUrl>

#include <climits>

namespace {

const QByteArray Header("Tarsil package record 1");
const QByteArray KeptWord("kept");
const QByteArray WorkWord("work");

// Far more than the names of the largest manifest.
const qint64 MaxRecordSize = qint64(64) << 20;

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

} // namespace

const QString PackageDataRecord::FileName = QStringLiteral(".package-record");

PackageDataRecord::PackageDataRecord(const QString& data) : m_data(data), m_state(State::Absent)
{
    const QString path = m_data + QLatin1Char('/') + FileName;
    if (PackageDataEntries::partAt(path) == PackageDataEntries::Part::None)
        return;
    m_state = State::Foreign;
    QByteArray text;
    if (!PackageStoredFile::read(path, MaxRecordSize, &text) || !text.endsWith('\n'))
        return;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != Header)
        return;
    QMap<QString, Kind> names;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const int space = line.indexOf(' ');
        const QByteArray word = line.left(space);
        const QString name = QUrl::fromPercentEncoding(line.mid(space + 1));
        if (space < 0 || (word != KeptWord && word != WorkWord) || !isPlainName(name))
            return;
        names.insert(name, word == KeptWord ? Kind::Kept : Kind::Work);
    }
    m_names = names;
    m_state = State::Read;
}

bool PackageDataRecord::holds(const QString& name) const
{
    return m_names.contains(name);
}

bool PackageDataRecord::owns(const QString& name) const
{
    if (!holds(name))
        return false;
    const PackageDataEntries::Part part = PackageDataEntries::partAt(m_data + QLatin1Char('/') + name);
    return part != PackageDataEntries::Part::None
           && !(part == PackageDataEntries::Part::Folder && m_names.value(name) == Kind::Kept);
}

bool PackageDataRecord::mayTake(const QString& name) const
{
    const PackageDataEntries::Part part = PackageDataEntries::partAt(m_data + QLatin1Char('/') + name);
    return part == PackageDataEntries::Part::None || (part != PackageDataEntries::Part::Folder && holds(name));
}

QStringList PackageDataRecord::names(Kind kind) const
{
    QStringList found;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        if (it.value() == kind)
            found << it.key();
    }
    return found;
}

bool PackageDataRecord::enter(const QStringList& names, Kind kind)
{
    if (!isUsable())
        return false;
    for (const QString& name : names) {
        if (!isPlainName(name) || !fitsTheSystem(name))
            return false;
    }
    bool changed = m_state == State::Absent;
    for (const QString& name : names) {
        if (!m_names.contains(name) || m_names.value(name) != kind) {
            m_names.insert(name, kind);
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
        const PackageDataEntries::Part part = PackageDataEntries::partAt(m_data + QLatin1Char('/') + it.key());
        if (part == PackageDataEntries::Part::None
            || (part == PackageDataEntries::Part::Folder && it.value() == Kind::Kept))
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
        if (holds(name) || PackageDataEntries::occupied(m_data + QLatin1Char('/') + name))
            continue;
        return enter(QStringList{name}, Kind::Work) ? name : QString();
    }
    return QString();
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
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it)
        text += (it.value() == Kind::Kept ? KeptWord : WorkWord) + ' ' + QUrl::toPercentEncoding(it.key()) + '\n';
    QString reason;
    if (!PackageStoredFile::replace(m_data + QLatin1Char('/') + FileName, text, &reason))
        return false;
    m_state = State::Read;
    return true;
}
