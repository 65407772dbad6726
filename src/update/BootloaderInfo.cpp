/*
 * Decodes the page-size reply, with isWellFormed() as the check shared by callers and the
 * constructor's assertion.
 */
#include "update/BootloaderInfo.h"

#include <QtGlobal>

namespace {

int byteAt(const QByteArray& bytes, int index)
{
    // Without the cast, bytes from 0x80 up could come out negative where char is signed.
    return int(quint8(bytes.at(index)));
}

} // namespace

BootloaderInfo::BootloaderInfo(const QByteArray& reply) : pageSize(0), unlockRequired(false)
{
    Q_ASSERT_X(isWellFormed(reply), "BootloaderInfo", "a page-size reply of 2 bytes, or 4 starting with 0xFF");
    if (reply.size() == 2) {
        pageSize = byteAt(reply, 0) * 256 + byteAt(reply, 1);
    } else if (reply.size() == 4 && byteAt(reply, 0) == 0xFF) {
        // FF 01 00 01 gives 1 * 256 + 0 = 256, with unlock required.
        pageSize = byteAt(reply, 1) * 256 + byteAt(reply, 2);
        unlockRequired = (byteAt(reply, 3) & 0x01) != 0;
    }
}

bool BootloaderInfo::isWellFormed(const QByteArray& reply)
{
    return reply.size() == 2 || (reply.size() == 4 && byteAt(reply, 0) == 0xFF);
}
