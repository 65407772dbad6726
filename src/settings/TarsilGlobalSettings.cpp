/*
 * Moves three application-wide values between the property set in memory and the user's QSettings
 * store. Construction loads them, and later changes reach the store only through save(). The
 * stream pair hands the object to ClassVersionStream instead.
 */
#include "settings/TarsilGlobalSettings.h"

#include "settings/ClassVersionStream.h"
#include "settings/TarsilSettingsFile.h"

#include <QDate>
#include <QSettings>

namespace {

const char* const kLastUpdateCheck = "LastUpdateCheck";
const char* const kOnlineUpdateCheck = "OnlineUpdateCheck";
const char* const kScriptSearchPaths = "ScriptSearchPaths";

// The caller owns the result; load() and save() each hold theirs in a QScopedPointer, which
// deletes it on return.
QSettings* makeStore()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvane"),
                         QStringLiteral("Tarsil"));
}

} // namespace

TarsilGlobalSettings::TarsilGlobalSettings()
{
    load();
}

TarsilGlobalSettings& TarsilGlobalSettings::operator=(const TarsilGlobalSettings& other)
{
    Properties<TarsilGlobalSettingsTraits>::operator=(other);
    return *this;
}

void TarsilGlobalSettings::load()
{
    QScopedPointer<QSettings> store(makeStore());
    setValue(LastUpdateCheck, store->value(QLatin1String(kLastUpdateCheck), QDate(2000, 1, 1)));
    // An INI file stores text, so a saved true comes back as the string "true", not as a bool.
    setValue(OnlineUpdateCheck, store->value(QLatin1String(kOnlineUpdateCheck), false));
    setValue(ScriptSearchPaths, store->value(QLatin1String(kScriptSearchPaths), QStringLiteral("%AppPath%")));
}

void TarsilGlobalSettings::save() const
{
    QScopedPointer<QSettings> store(makeStore());
    store->setValue(QLatin1String(kLastUpdateCheck), value(LastUpdateCheck));
    store->setValue(QLatin1String(kOnlineUpdateCheck), value(OnlineUpdateCheck));
    store->setValue(QLatin1String(kScriptSearchPaths), value(ScriptSearchPaths));
    // Writes the pending values out first, so the permissions are narrowed on a file that already
    // holds them.
    store->sync();
    // The file may also hold the update secrets.
    TarsilSettingsFile::restrictToOwner(store->fileName());
}

void TarsilGlobalSettings::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void TarsilGlobalSettings::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
