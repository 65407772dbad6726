/*
 * Converts the device information block between its flash page and a record. parse and toBlock
 * walk the same fixed layout, so a change to a field's place or length has to be made in both,
 * along with HeaderSize and EntrySize. Reading accepts both block versions, while writing produces
 * version 2 only.
 */
#include "update/BootloaderDeviceInformation.h"

// Before C++17 the constants need these definitions wherever one is bound to a reference; without
// them such code would not link.
const int BootloaderDeviceInformation::HeaderSize;
const int BootloaderDeviceInformation::EntrySize;
const int BootloaderDeviceInformation::MinimumBlockSize;

namespace {

const char kMagic[3] = {char(0x35), char(0x72), char(0xD1)};
const char kEntryMarker = 0x01;
const int kNameLength = 40;
const int kSerialLength = 16;
const int kEntryNameLength = 16;

// The casts keep bytes above 0x7F from turning negative, so the result is 0 to 65535: 01 02 gives
// 258.
int read16(const QByteArray& bytes, int offset)
{
    return int(quint8(bytes.at(offset))) * 256 + int(quint8(bytes.at(offset + 1)));
}

// Keeps the low 16 bits only, so values must lie between 0 and 65535 to be read back unchanged.
void append16(QByteArray& bytes, int value)
{
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

// Latin-1 text of a field up to its first zero byte.
QString readText(const QByteArray& bytes, int offset, int length)
{
    QByteArray field = bytes.mid(offset, length);
    const int end = field.indexOf('\0');
    if (end >= 0)
        field.truncate(end);
    return QString::fromLatin1(field);
}

// The text cut to one byte short of the field, padded with zero bytes to fill it.
void appendText(QByteArray& bytes, const QString& text, int length)
{
    // The byte left free keeps a closing zero in the field: a name holds up to 39 characters, a
    // secondary's name up to 15.
    QByteArray field = text.toLatin1().left(length - 1);
    field.append(QByteArray(length - field.size(), '\0'));
    bytes.append(field);
}

} // namespace

BootloaderDeviceInformation BootloaderDeviceInformation::parse(const QByteArray& page)
{
    BootloaderDeviceInformation info;
    if (page.size() < MinimumBlockSize || !page.startsWith(QByteArray(kMagic, 3)))
        return info;
    const int blockVersion = quint8(page.at(3));
    if (blockVersion != 1 && blockVersion != 2)
        return info;

    info.name = readText(page, 4, kNameLength);
    info.serialNumber = readText(page, 44, kSerialLength);
    info.productCode = read16(page, 60);
    info.variant = read16(page, 62);
    info.majorVersion = read16(page, 64);
    info.minorVersion = read16(page, 66);
    info.buildYear = read16(page, 68);
    info.buildMonth = read16(page, 70);
    info.buildDay = read16(page, 72);
    // A version 1 block ends its fields here, so the checksum stays 0 and the list of secondaries
    // empty.
    if (blockVersion == 1)
        return info;

    info.packageChecksum = read16(page, 74);
    // Stops at the first entry without the marker or at one that would run past the page. A page
    // of 256 bytes has room for 7 entries, as 76 + 7 * 25 is 251.
    for (int pos = HeaderSize; pos + EntrySize <= page.size() && page.at(pos) == kEntryMarker;
         pos += EntrySize) {
        BootloaderSecondaryDescriptor descriptor;
        descriptor.name = readText(page, pos + 1, kEntryNameLength);
        descriptor.id = read16(page, pos + 17);
        descriptor.pageSize = read16(page, pos + 19);
        descriptor.pagesPerSector = read16(page, pos + 21);
        descriptor.firstPage = read16(page, pos + 23);
        info.secondaries.append(descriptor);
    }
    return info;
}

QByteArray BootloaderDeviceInformation::toBlock(int pageSize) const
{
    QByteArray block;
    block.reserve(qMax(pageSize, blockSize()));
    block.append(kMagic, 3);
    block.append(char(0x02));
    appendText(block, name, kNameLength);
    appendText(block, serialNumber, kSerialLength);
    // The order must match the offsets in parse: these eight numbers fill bytes 60 to 75 and
    // complete the 76-byte header.
    for (int value : {productCode, variant, majorVersion, minorVersion, buildYear, buildMonth, buildDay,
                      packageChecksum})
        append16(block, value);
    for (const BootloaderSecondaryDescriptor& descriptor : secondaries) {
        block.append(kEntryMarker);
        appendText(block, descriptor.name, kEntryNameLength);
        append16(block, descriptor.id);
        append16(block, descriptor.pageSize);
        append16(block, descriptor.pagesPerSector);
        append16(block, descriptor.firstPage);
    }
    // The 0xFF filling also ends the list, because parse stops at a byte that is not the entry
    // marker.
    if (block.size() < pageSize)
        block.append(QByteArray(pageSize - block.size(), char(0xFF)));
    return block;
}

// Two secondaries, for example, need 76 + 2 * 25 = 126 bytes.
int BootloaderDeviceInformation::blockSize() const
{
    return HeaderSize + EntrySize * secondaries.size();
}

bool BootloaderDeviceInformation::fitsPage(int pageSize) const
{
    // A page shorter than a whole block could not be read back.
    return qMax(blockSize(), int(MinimumBlockSize)) <= pageSize;
}
