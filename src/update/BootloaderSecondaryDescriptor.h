#pragma once

#include <QString>

// The description of one secondary image (an image for another programmable part of the
// instrument), as the device information block and a firmware package carry it.
struct BootloaderSecondaryDescriptor
{
    BootloaderSecondaryDescriptor() : id(0), pageSize(0), pagesPerSector(0), firstPage(0) {}

    QString name;
    int id;             // carried through unchanged
    int pageSize;       // bytes per page of the secondary target
    int pagesPerSector; // pages per erasable sector
    int firstPage;      // page number at which the image starts
};

inline bool operator==(const BootloaderSecondaryDescriptor& a, const BootloaderSecondaryDescriptor& b)
{
    return a.name == b.name && a.id == b.id && a.pageSize == b.pageSize
        && a.pagesPerSector == b.pagesPerSector && a.firstPage == b.firstPage;
}

inline bool operator!=(const BootloaderSecondaryDescriptor& a, const BootloaderSecondaryDescriptor& b)
{
    return !(a == b);
}
