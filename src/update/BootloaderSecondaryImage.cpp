#include "update/BootloaderSecondaryImage.h"

int BootloaderSecondaryImage::pageCount() const
{
    if (descriptor.pageSize <= 0)
        return 0;
    return int((qint64(bytes.size()) + descriptor.pageSize - 1) / descriptor.pageSize);
}

QByteArray BootloaderSecondaryImage::page(int index, bool* eraseNeeded, quint16* sector)
{
    const int pageSize = qMax(descriptor.pageSize, 0);
    // Kept in 16 bits; the sum is taken wide, whatever the descriptor holds.
    const quint16 pageNumber = quint16(qint64(descriptor.firstPage) + index);

    QByteArray payload;
    payload.reserve(2 + pageSize);
    payload.append(char(pageNumber & 0xFF));
    payload.append(char(pageNumber >> 8));
    QByteArray data(pageSize, char(0xFF));
    const qint64 start = qint64(pageSize) * index;
    if (index >= 0 && start < bytes.size()) {
        const int count = int(qMin<qint64>(pageSize, bytes.size() - start));
        data.replace(0, count, bytes.constData() + start, count);
    }
    payload.append(data);

    // A package with no sector size is refused when it is read; 1 keeps this total.
    const int pagesPerSector = descriptor.pagesPerSector > 0 ? descriptor.pagesPerSector : 1;
    const quint16 sectorNumber = quint16(pageNumber / pagesPerSector);
    if (sector)
        *sector = sectorNumber;
    const bool needed = !erasedSectors.contains(sectorNumber);
    if (needed)
        erasedSectors.insert(sectorNumber);
    if (eraseNeeded)
        *eraseNeeded = needed;
    return payload;
}
