#pragma once

#include <QByteArray>
#include <QtGlobal>

// Deciphers the body of a firmware package with one 64-bit key (key byte i is the key shifted
// right by 8 * i). Cipher text: version byte 3, a flags byte, then the enciphered data, each
// byte combined with the key and the enciphered byte before it. The plain data starts with one
// byte that is dropped, then a CRC-16 (flags bit 1) or a SHA-1 digest (flags bit 2) of the
// rest, which is compressed when flags bit 0 is set.
//
// Failures give an empty array; the warnings go to the debug log and never show the key.
class BootloaderCrypto
{
public:
    // Without a key: every deciphering fails.
    BootloaderCrypto();
    // The key from its low and high 32-bit halves.
    BootloaderCrypto(quint32 keyLow, quint32 keyHigh);

    // The key the settings hold (none when the setting is empty or malformed).
    static BootloaderCrypto fromSettings();

    bool hasKey() const { return m_hasKey; }

    // The plain text, or an empty array.
    QByteArray decryptToByteArray(QByteArray cipherText) const;

private:
    bool m_hasKey;
    quint8 m_keyBytes[8];
};
