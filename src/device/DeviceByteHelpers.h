#pragma once

#include <QByteArray>

// Little-endian integers in byte arrays, as every parameter block and the packet framing
// carry them. The append helpers drop the value's higher bits. The read helpers do not
// check bounds: the caller makes sure the array holds 2 (or 4) bytes from offset.

void appendUInt16LE(QByteArray& data, int value);
void appendUInt32LE(QByteArray& data, int value);
int readUInt16LE(const QByteArray& data, int offset);
int readUInt32LE(const QByteArray& data, int offset);
