#include "device/DevicePacketFraming.h"

#include "device/DeviceByteHelpers.h"

#include <vector>

const quint8 DevicePacketFraming::TypeReply;
const quint8 DevicePacketFraming::TypeStreamShort;
const quint8 DevicePacketFraming::TypeStreamDoubled;
const quint8 DevicePacketFraming::TypeLong;

namespace {

typedef DevicePacketFraming F;

// Whether a reply candidate at r is taken: it came whole and the framing goes on right after
// it. Undecided while its bytes or the next header are still coming, or while the line has
// not been quiet after it.
enum ReplyVerdict { Taken, Undecided, Refused };

ReplyVerdict judgeReply(const std::vector<F::Header>& headers, int r, int n, bool quiet, F::Decision* decision)
{
    const qint64 end = r + headers[r].size;
    if (end > n)
        return Undecided;
    if (end == n) {
        if (quiet)
            return Taken;
        decision->waitsForQuiet = true;
        return Undecided;
    }
    switch (headers[end].kind) {
    case F::NoPacket: return Refused;
    case F::Incomplete: return Undecided;
    default: return Taken;
    }
}

} // namespace

int DevicePacketFraming::headerLength(quint8 type)
{
    switch (type) {
    case TypeReply:
    case TypeStreamDoubled: return 8;
    case TypeLong: return 10;
    case TypeStreamShort: return 2;
    default: return 0;
    }
}

DevicePacketFraming::Fields DevicePacketFraming::fields(const QByteArray& bytes, int at)
{
    Fields f;
    switch (quint8(bytes.at(at))) {
    case TypeReply:
    case TypeLong:
        f.id = quint32(readUInt32LE(bytes, at + 1));
        f.status = quint8(bytes.at(at + 5));
        f.length = quint8(bytes.at(at)) == TypeReply ? quint32(readUInt16LE(bytes, at + 6))
                                                      : quint32(readUInt32LE(bytes, at + 6));
        break;
    case TypeStreamShort: f.length = quint8(bytes.at(at + 1)); break;
    case TypeStreamDoubled:
        f.length = quint32(readUInt16LE(bytes, at + 2));
        f.repeated = readUInt32LE(bytes, at) == readUInt32LE(bytes, at + 4);
        break;
    default: break;
    }
    return f;
}

DevicePacketFraming::Header DevicePacketFraming::header(const QByteArray& bytes, int at, qint64 base, const IIds& ids)
{
    Header h;
    const int available = bytes.size() - at;
    if (available <= 0)
        return h;
    const quint8 type = quint8(bytes.at(at));
    const int length = headerLength(type);
    if (length == 0)
        return h;
    if (type == TypeStreamDoubled) {
        // What is there of the repeat must match already.
        for (int i = 4; i < qMin(8, available); ++i) {
            if (bytes.at(at + i) != bytes.at(at + i - 4))
                return h;
        }
    }
    if (available < length) {
        h.kind = Incomplete;
        return h;
    }
    const Fields f = fields(bytes, at);
    if (f.length > MaxPacketLength)
        return h;
    h.size = length + qint64(f.length);
    switch (type) {
    case TypeStreamShort: h.kind = Stream; return h;
    case TypeStreamDoubled:
        h.kind = Stream;
        h.anchored = true;
        return h;
    default: break;
    }
    if (ids.isReply(f.id, f.status, f.length, base + at)) {
        h.kind = Reply;
        h.anchored = true;
    } else if (ids.isStream(f.id)) {
        h.kind = Stream;
    }
    return h;
}

DevicePacketFraming::Decision DevicePacketFraming::search(const QByteArray& bytes, qint64 base, const IIds& ids,
                                                          bool quiet, bool cleanStart)
{
    Decision decision;
    const int n = bytes.size();
    if (n == 0)
        return decision;

    std::vector<Header> headers(size_t(n) + 1);
    // consistent[p]: the chain from p parses to the end of the bytes.
    std::vector<bool> consistent(size_t(n) + 1, false);
    consistent[size_t(n)] = true;
    for (int p = n - 1; p >= 0; --p) {
        const Header h = header(bytes, p, base, ids);
        headers[size_t(p)] = h;
        if (h.kind == NoPacket)
            continue;
        if (h.kind == Incomplete) {
            consistent[size_t(p)] = true;
            continue;
        }
        const qint64 end = p + h.size;
        consistent[size_t(p)] = end >= n || consistent[size_t(end)];
    }

    int first = 0;
    while (first < n && !consistent[size_t(first)])
        ++first;
    decision.drop = first;
    if (first == n)
        return decision;

    const bool awaiting = ids.awaitsReply();
    // The chain from the first consistent place. Its first packets may be a false start in the
    // rest of a cut packet that happens to parse; a packet is confirmed once ConfirmingPackets
    // came before it on the chain, from an anchored header on (whose own bytes vouch for it),
    // or from the very first byte after a purge of a quiet line (nothing was on its way). A
    // reply candidate inside a packet that is not confirmed is judged: a false start may have
    // jumped over it.
    int confirmedFrom = cleanStart && first == 0 && base == 0 ? 0 : -1;
    int at = first;
    int index = 0;
    int whole = 0;
    int confirmedAt = -1; // where the first confirmed packet begins
    while (at < n) {
        const Header& h = headers[size_t(at)];
        if (h.kind == Incomplete)
            break;
        if (confirmedFrom < 0 && (h.anchored || index >= ConfirmingPackets))
            confirmedFrom = index;
        const bool confirmed = confirmedFrom >= 0 && index >= confirmedFrom;
        if (confirmed && confirmedAt < 0)
            confirmedAt = at;
        if (h.kind == Reply && awaiting) {
            if (judgeReply(headers, at, n, quiet, &decision) == Taken) {
                decision.drop = at;
                decision.start = at;
            }
            return decision;
        }
        if (awaiting && !confirmed) {
            const qint64 end = qMin<qint64>(at + h.size, n);
            for (int r = at + 1; r < end; ++r) {
                if (headers[size_t(r)].kind != Reply || !consistent[size_t(r)])
                    continue;
                const ReplyVerdict verdict = judgeReply(headers, r, n, quiet, &decision);
                if (verdict == Taken) {
                    decision.drop = r;
                    decision.start = r;
                    decision.waitsForQuiet = false;
                }
                if (verdict != Refused)
                    return decision;
            }
        }
        if (at + h.size > n)
            break;
        ++whole;
        ++index;
        at = int(at + h.size);
    }
    const bool nextHeaderWhole = at < n && headers[size_t(at)].kind != Incomplete;

    if (awaiting) {
        // The framing holds without the reply: it is read from the first confirmed packet on
        // (what came before is nobody's anyway), and its reply found among its packets.
        if (nextHeaderWhole && confirmedAt >= 0 && whole - confirmedFrom >= ConfirmingPackets) {
            decision.drop = confirmedAt;
            decision.start = confirmedAt;
        }
        return decision;
    }
    // Without a request waiting, the stream flows again from the chain's start once enough of
    // it is confirmed, or once the line went quiet behind it.
    if (whole >= 1 && nextHeaderWhole && confirmedFrom >= 0 && whole > confirmedFrom)
        decision.start = first;
    else if (whole >= 1 && at == n && quiet)
        decision.start = first;
    else if (whole >= 1 && at == n)
        decision.waitsForQuiet = true;
    return decision;
}
