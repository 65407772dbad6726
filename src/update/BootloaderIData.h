#pragma once

#include <QByteArray>
#include <QString>

// A primary firmware image as the bootloader client writes it: page by page, for the page
// size the bootloader reports.
class BootloaderIData
{
public:
    virtual ~BootloaderIData() {}

    virtual bool isValid() const = 0;
    // Why the image is not valid; empty while it is.
    virtual QString errorString() const = 0;
    // Number of pages of pageSize bytes the image covers.
    virtual int pageCount(int pageSize) const = 0;
    // Exactly pageSize bytes from address index * pageSize on.
    virtual QByteArray page(int pageSize, int index) const = 0;
    // Whether data (read back from the instrument, starting at address 0) holds the image.
    virtual bool verify(const QByteArray& data) const = 0;
};
