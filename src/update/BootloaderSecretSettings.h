#pragma once

#include <QString>
#include <QtGlobal>

// The secrets of the firmware update: the cipher key of firmware packages and the two texts
// that unlock an instrument's bootloader (one to enter it, one to write). They must match the
// package producer and the instruments' firmware, so they are settings (QSettings, organisation
// "Orvane", application "Tarsil", group "Firmware") whose defaults are the values the program
// ships with. The program only reads them: it never stores, logs or shows them.
//
// Keys: "Firmware/PackageKey" (the 64-bit key as 16 hexadecimal digits; an empty or malformed
// value means no key), "Firmware/EnterUnlockText" and "Firmware/WriteUnlockText" (36 characters
// each, in the textual form of a GUID).
class BootloaderSecretSettings
{
public:
    // Loads the stored values (defaults for absent keys).
    BootloaderSecretSettings();

    bool hasPackageKey() const { return m_hasPackageKey; }
    quint64 packageKey() const { return m_packageKey; }
    QString enterUnlockText() const { return m_enterUnlockText; }
    QString writeUnlockText() const { return m_writeUnlockText; }

    // Parses the stored form of a key; false for anything but 16 hexadecimal digits.
    static bool parseKey(const QString& text, quint64* key);
    // Why no firmware package can be read while the stored key is malformed (names the setting,
    // never its value).
    static QString invalidPackageKeyText();

private:
    bool m_hasPackageKey;
    quint64 m_packageKey;
    QString m_enterUnlockText;
    QString m_writeUnlockText;
};
