#pragma once

#include <QByteArray>

// The bootloader's answer to the page-size request: the length of the information page and
// of a primary image page, and whether writing needs the write unlock text first.
//
// Two forms: 2 bytes (page size high byte first, no unlock) or 4 bytes starting with 0xFF
// (page size in bytes 1 and 2, unlock flag in bit 0 of byte 3).
struct BootloaderInfo
{
    BootloaderInfo() : pageSize(0), unlockRequired(false) {}
    // Reads one of the two forms; any other reply is a programming error (see isWellFormed).
    explicit BootloaderInfo(const QByteArray& reply);

    // True for a reply of one of the two forms. A reply that reaches the program through a
    // packet can have any length, so callers check before building.
    static bool isWellFormed(const QByteArray& reply);

    int pageSize;
    bool unlockRequired;
};
