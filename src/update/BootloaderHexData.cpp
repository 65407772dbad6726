/*
 * Turns Intel HEX text into one flat byte image and serves it page by page. The constructor splits
 * the text into rows and hands them in order to parseRow(), which stores data through setByte()
 * and keeps the current base address in a variable of the constructor. Row order therefore
 * matters: an address row applies to the data rows after it, until the next one. Gaps, page ends
 * and the tail accepted by verify() all use 0xFF.
 */
#include "update/BootloaderHexData.h"

#include <QStringList>

const int BootloaderHexData::MaxImageSize;

namespace {

// Hexadecimal digits only: no sign, prefix or blank is taken.
bool parseHex(const QString& text, int from, int length, qint64* value)
{
    // Writes *value only on success, so a failed parse leaves the caller's variable as it was.
    if (from + length > text.size() || length <= 0)
        return false;
    qint64 result = 0;
    for (int i = from; i < from + length; ++i) {
        const ushort c = text.at(i).unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        result = result * 16 + digit;
    }
    *value = result;
    return true;
}

} // namespace

BootloaderHexData::BootloaderHexData(const QByteArray& hexText) : m_valid(true)
{
    QString text = QString::fromLatin1(hexText);
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    // Each record starts with a colon, so the empty part before the first one is dropped. Row
    // numbers in messages count records from 1, not lines of text. Text without rows gives a
    // valid, empty image.
    const QStringList rows = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);

    qint64 base = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const QString message = parseRow(rows.at(i), i + 1, &base);
        if (!message.isEmpty()) {
            m_valid = false;
            m_errorString = message;
            return;
        }
    }
}

BootloaderHexData::~BootloaderHexData() = default;

QString BootloaderHexData::parseRow(const QString& row, int rowNumber, qint64* base)
{
    const QString number = QString::number(rowNumber);
    // The shortest row has 10 digits: count 2, address 4, type 2 and checksum 2.
    if (row.size() < 10)
        return QStringLiteral("Invalid row length for row %1.").arg(number);

    const QString parsingError = QStringLiteral("Parsing error on row %1.").arg(number);
    qint64 count = 0;
    qint64 type = 0;
    if (!parseHex(row, 0, 2, &count) || !parseHex(row, 6, 2, &type))
        return parsingError;

    qint64 address = 0;
    switch (type) {
    case 0: {
        // Two digits per data byte plus the 10 fixed ones: a count of 0x10 needs 16 * 2 + 10 = 42.
        if (row.size() != count * 2 + 10)
            return QStringLiteral("Invalid row length for data row %1.").arg(number);
        if (!parseHex(row, 2, 4, &address))
            return parsingError;
        // Base 0x100000 and address 0x0020 give 0x100020. The sum stays in 64 bits because a base
        // can reach 0xFFFF0000; the limit check must come before the narrowing to int in
        // setByte().
        const qint64 start = *base + address;
        if (start + count > MaxImageSize)
            return QStringLiteral("Invalid address for data row %1.").arg(number);
        for (int i = 0; i < count; ++i) {
            qint64 value = 0;
            if (!parseHex(row, 8 + 2 * i, 2, &value))
                return parsingError;
            setByte(int(start + i), char(value));
        }
        return QString();
    }
    case 2:
    case 4: {
        const QString kind = type == 2 ? QStringLiteral("ESAR") : QStringLiteral("ELAR");
        if (count != 2)
            return QStringLiteral("Invalid data length for %1 row %2.").arg(kind, number);
        if (!parseHex(row, 2, 4, &address))
            return parsingError;
        if (address != 0)
            return QStringLiteral("Invalid address for %1 row %2.").arg(kind, number);
        qint64 value = 0;
        if (!parseHex(row, 8, 4, &value))
            return parsingError;
        *base = type == 2 ? value << 4 : value << 16;
        return QString();
    }
    // The end-of-file record lands here as well, so rows after it are still read.
    default:
        return QString();
    }
}

bool BootloaderHexData::isValid() const
{
    return m_valid;
}

QString BootloaderHexData::errorString() const
{
    return m_errorString;
}

int BootloaderHexData::pageCount(int pageSize) const
{
    if (pageSize <= 0)
        return 0;
    // Rounds up: 1000 bytes in pages of 256 give 1255 / 256 = 4.
    return (m_data.size() + pageSize - 1) / pageSize;
}

QByteArray BootloaderHexData::page(int pageSize, int index) const
{
    if (pageSize <= 0)
        return QByteArray();
    QByteArray bytes(pageSize, char(0xFF));
    const qint64 start = qint64(pageSize) * index;
    if (index < 0 || start >= m_data.size())
        return bytes;
    // The last page is usually partial: with 1000 bytes and pages of 256, page 3 starts at 768,
    // takes 232 bytes and keeps 24 of 0xFF.
    const int count = int(qMin<qint64>(pageSize, m_data.size() - start));
    bytes.replace(0, count, m_data.constData() + start, count);
    return bytes;
}

bool BootloaderHexData::verify(const QByteArray& data) const
{
    if (data.size() < m_data.size())
        return false;
    if (!data.startsWith(m_data))
        return false;
    // Data read back in whole pages is longer than the image; the surplus must be the padding that
    // page() adds.
    for (int i = m_data.size(); i < data.size(); ++i) {
        if (quint8(data.at(i)) != 0xFF)
            return false;
    }
    return true;
}

void BootloaderHexData::setByte(int address, char value)
{
    if (address < 0)
        return;
    if (address < m_data.size()) {
        m_data[address] = value;
        return;
    }
    if (address > m_data.size())
        m_data.append(QByteArray(address - m_data.size(), char(0xFF)));
    m_data.append(value);
}
