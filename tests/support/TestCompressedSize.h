#pragma once

#include <QByteArray>

// qCompress output whose 4-byte size prefix announces `size` instead of the true length, as
// crafted or damaged compressed data does.
inline QByteArray announcing(QByteArray compressed, quint32 size)
{
    const char prefix[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    compressed.replace(0, 4, prefix, 4);
    return compressed;
}
