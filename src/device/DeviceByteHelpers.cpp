/*
 * Splits integers into bytes, lowest first, and joins them again, whatever the host's own byte
 * order.
 */
#include "device/DeviceByteHelpers.h"

#include <QtGlobal>

void appendUInt16LE(QByteArray& data, int value)
{
    data.append(char(value & 0xff));
    data.append(char((value >> 8) & 0xff));
}

void appendUInt32LE(QByteArray& data, int value)
{
    const quint32 v = quint32(value);
    data.append(char(v & 0xff));
    data.append(char((v >> 8) & 0xff));
    data.append(char((v >> 16) & 0xff));
    data.append(char((v >> 24) & 0xff));
}

int readUInt16LE(const QByteArray& data, int offset)
{
    const quint8 b0 = quint8(data.at(offset));
    const quint8 b1 = quint8(data.at(offset + 1));
    return int(b0) | (int(b1) << 8);
}

// The result is signed: four bytes FF give -1.
int readUInt32LE(const QByteArray& data, int offset)
{
    quint32 v = 0;
    // Starts at the highest byte: 01 02 00 00 becomes 0, 0, 2, then 0x201 = 513.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(data.at(offset + i));
    return int(v);
}
