#include "update/PackageDecompressor.h"

#include <QtEndian>

#include <zlib.h>

const int PackageDecompressor::ManifestLimit;
const int PackageDecompressor::FirmwareLimit;

QString PackageDecompressor::refusalText(int limit)
{
    return QStringLiteral("The compressed data would uncompress to more than %1 MiB.").arg(limit / (1024 * 1024));
}

QString PackageDecompressor::notCompressedText()
{
    return QStringLiteral("The data is not a compressed manifest or package.");
}

namespace {

// The two bytes that open a zlib stream (RFC 1950): the deflate method with a window of at most
// 32 KiB, and a check making the pair a multiple of 31. Anything else was never compressed.
bool startsZlibStream(const QByteArray& compressed)
{
    const int method = quint8(compressed.at(4));
    const int flags = quint8(compressed.at(5));
    return (method & 0x0F) == 8 && (method >> 4) <= 7 && ((method << 8) | flags) % 31 == 0;
}

} // namespace

QByteArray PackageDecompressor::uncompress(const QByteArray& compressed, int limit, QString* refusal)
{
    auto refuse = [&]() {
        if (refusal)
            *refusal = refusalText(limit);
        return QByteArray();
    };
    // As qUncompress: the size alone, or less, is no data.
    if (compressed.size() <= 4)
        return QByteArray();
    // Checked before the size: the first bytes of plain text announce gigabytes.
    if (compressed.size() >= 6 && !startsZlibStream(compressed)) {
        if (refusal)
            *refusal = notCompressedText();
        return QByteArray();
    }
    const quint32 announced = qFromBigEndian<quint32>(compressed.constData());
    if (announced > quint32(limit))
        return refuse();

    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData() + 4));
    stream.avail_in = uInt(compressed.size() - 4);
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();

    // The announced size is room enough for sound data; a stream that yields more may still
    // fit the limit (qUncompress takes it too), so the buffer grows up to one byte past it.
    QByteArray plain(int(qMax<quint32>(announced, 1)), Qt::Uninitialized);
    int produced = 0;
    bool complete = false;
    bool tooLarge = false;
    for (;;) {
        if (produced == plain.size()) {
            if (produced > limit) {
                tooLarge = true;
                break;
            }
            plain.resize(int(qMin<qint64>(qint64(plain.size()) * 2, qint64(limit) + 1)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(plain.data() + produced);
        stream.avail_out = uInt(plain.size() - produced);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced = plain.size() - int(stream.avail_out);
        if (result == Z_STREAM_END) {
            complete = true;
            break;
        }
        // Z_BUF_ERROR with room left means the input ended early.
        const bool progress = result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0);
        if (!progress)
            break;
    }
    inflateEnd(&stream);
    if (tooLarge || produced > limit)
        return refuse();
    if (!complete)
        return QByteArray();
    plain.truncate(produced);
    return plain;
}
