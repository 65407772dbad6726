#pragma once

#include "update/BootloaderIData.h"

#include <QByteArray>
#include <QString>

// A primary firmware image read from Intel HEX text into a flat byte image starting at
// address 0; gaps between records read as 0xFF. Data, extended segment address and extended
// linear address records are used; every other record type is skipped. Row checksums are not
// verified. Reading stops at the first bad row, whose message errorString gives.
class BootloaderHexData : public BootloaderIData
{
public:
    // No image is this large: a record that puts data at or beyond this address is refused
    // instead of growing the image towards the addresses a 32-bit record can reach.
    static const int MaxImageSize = 16 * 1024 * 1024;

    explicit BootloaderHexData(const QByteArray& hexText);
    ~BootloaderHexData() override;

    bool isValid() const override;
    QString errorString() const override;
    int pageCount(int pageSize) const override;
    QByteArray page(int pageSize, int index) const override;
    bool verify(const QByteArray& data) const override;

    // Stores one byte: overwrites inside the image, appends at its end, and fills a gap before
    // a larger address with 0xFF.
    void setByte(int address, char value);

    // The flat image.
    QByteArray data() const { return m_data; }

private:
    // Reads one row; an empty result means success, otherwise the message.
    QString parseRow(const QString& row, int rowNumber, qint64* base);

    QByteArray m_data;
    bool m_valid;
    QString m_errorString;
};
