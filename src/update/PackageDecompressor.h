#pragma once

#include <QByteArray>
#include <QString>

// Uncompresses data from outside in the form qCompress writes (the plain size as 4 bytes,
// big-endian, then a zlib stream) without ever holding more than a limit: qUncompress
// allocates whatever the size prefix announces (up to 2 GB) and keeps doubling its buffer while
// the stream yields more, so a few hundred bytes can ask for gigabytes. Every uncompression of
// downloaded, imported or stored data goes through here.
class PackageDecompressor
{
public:
    // No manifest comes near this.
    static const int ManifestLimit = 16 * 1024 * 1024;
    // More than the flash of any instrument holds, as Intel HEX text and as raw images.
    static const int FirmwareLimit = 64 * 1024 * 1024;

    // The plain data, at most limit bytes. Data that announces or yields more, and data that
    // is not in that form at all (no zlib header after the size: plain text, say), give an
    // empty array and, when refusal is given, the reason; a damaged stream gives an empty array
    // as qUncompress does, with refusal untouched.
    static QByteArray uncompress(const QByteArray& compressed, int limit, QString* refusal = nullptr);

    static QString refusalText(int limit);
    static QString notCompressedText();
};
