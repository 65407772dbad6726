#pragma once

#include "update/BootloaderSecondaryDescriptor.h"

#include <QByteArray>
#include <QSet>

// One secondary image of a firmware package: its page geometry and its bytes, starting at its
// first page. While it is written it remembers the sectors already marked for erasing, so the
// first page written into each sector asks for the erase.
struct BootloaderSecondaryImage
{
    int pageCount() const;
    // The request payload for page index: the page number (first page + index, 16 bits, low
    // byte first) and pageSize bytes of the image (0xFF beyond its end). eraseNeeded tells
    // whether the page's sector (page number / pages per sector) was not marked yet; it is
    // marked now.
    QByteArray page(int index, bool* eraseNeeded, quint16* sector);

    BootloaderSecondaryDescriptor descriptor;
    QByteArray bytes;
    QSet<quint16> erasedSectors;
};
