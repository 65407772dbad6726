/*
 * Loads the package key and the two unlock texts from the user's settings, with built-in defaults
 * for entries that are absent. The constructor does all the reading, so a later change to the
 * store shows only in a new object. The key passes through parseKey(), and its outcome is kept
 * next to the value.
 */
#include "update/BootloaderSecretSettings.h"

#include <QScopedPointer>
#include <QSettings>

namespace {

const char* const kPackageKey = "Firmware/PackageKey";
const char* const kEnterUnlockText = "Firmware/EnterUnlockText";
const char* const kWriteUnlockText = "Firmware/WriteUnlockText";

// The values the program ships with; they match the packages and instruments made for it.
const quint32 kDefaultKeyLow = 0x0F7B24D8u;
const quint32 kDefaultKeyHigh = 0x5A3C96E1u;
const char* const kDefaultEnterUnlockText = "7d3f2a91-4c6e-4b8a-9f12-3e5d7c9a1b04";
const char* const kDefaultWriteUnlockText = "c2e8b413-95d7-4f6a-8b3c-1a9e0d2f7c65";

QString defaultKeyText()
{
    // The high half is widened before the shift, which would otherwise exceed its 32 bits.
    const quint64 key = (quint64(kDefaultKeyHigh) << 32) | kDefaultKeyLow;
    // Padded with zeros because parseKey() takes exactly 16 digits.
    return QStringLiteral("%1").arg(key, 16, 16, QLatin1Char('0'));
}

} // namespace

BootloaderSecretSettings::BootloaderSecretSettings() : m_hasPackageKey(false), m_packageKey(0)
{
    QScopedPointer<QSettings> store(new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                                  QStringLiteral("Orvane"), QStringLiteral("Tarsil")));
    const QString keyText = store->value(QLatin1String(kPackageKey), defaultKeyText()).toString();
    // The default stands in only for an absent entry: a stored but malformed key does not fall
    // back to it and leaves the object without a key.
    m_hasPackageKey = parseKey(keyText, &m_packageKey);
    if (!m_hasPackageKey)
        m_packageKey = 0;
    m_enterUnlockText = store->value(QLatin1String(kEnterUnlockText),
                                     QString::fromLatin1(kDefaultEnterUnlockText)).toString();
    m_writeUnlockText = store->value(QLatin1String(kWriteUnlockText),
                                     QString::fromLatin1(kDefaultWriteUnlockText)).toString();
}

QString BootloaderSecretSettings::invalidPackageKeyText()
{
    return QStringLiteral("The firmware package key setting (%1) is invalid: it must be 16 hexadecimal digits.")
        .arg(QLatin1String(kPackageKey));
}

bool BootloaderSecretSettings::parseKey(const QString& text, quint64* key)
{
    if (text.size() != 16)
        return false;
    // Digits are checked one by one because toULongLong() would also take forms such as a 0x
    // prefix. Sixteen hexadecimal digits always fit in 64 bits.
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    if (ok)
        *key = value;
    return ok;
}
