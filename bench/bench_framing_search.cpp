// The search for the packet framing after a purge, offline: each family's stream with plausible
// signals (steady levels, levels with noise, square waves, ramps, grounded inputs), cut by a
// purge at a random byte, a request's reply after a few packets, and the stream going on after
// it (or two packets, then a quiet line). The bytes reach the search in random pieces, as a
// USB chip delivers them. Counted: replies taken with their own bytes, replies taken from the
// stream (fakes), replies never found, how many bytes it took, and the search's work per byte
// received. A second part purges without a request and checks that the stream flows again from
// a real packet start. A third part runs the hard cases of steady samples that read as headers.
//
//   bench_framing_search [rounds per family and signal, default 2000] [seed]
//
// The figures are counts; the time is only printed for scale.
#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketFraming.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimStreamRun.h"
#include "sim/FtdiSimTarsilModStreamer.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

typedef DevicePacketFraming F;
typedef FtdiSimPacketInstrument P;

namespace {

// What the ids mean: one request waits (or none), stream 0 is registered.
class Ids : public F::IIds
{
public:
    bool waiting = false;
    quint32 id = 0;
    int expected = 0;
    bool pageSize = false;
    qint64 notBefore = 0;

    bool awaitsReply() const override { return waiting; }
    bool isReply(quint32 replyId, quint8 status, quint32 length, qint64 at) const override
    {
        if (!waiting || replyId != id || at < notBefore || status > 2)
            return false;
        if (length == 0 && status != 0)
            return true;
        if (pageSize)
            return length == 2 || length == 4;
        return length == quint32(expected);
    }
    bool isStream(quint32 streamId) const override { return streamId == 0; }
};

enum Signal { Level, Noise, Square, Ramp, Zero, SignalCount };
const char* const SignalNames[SignalCount] = {"levels", "noise", "square", "ramp", "zero"};

// One channel's samples: a signal of the kind, at random levels within bits.
class Channel
{
public:
    Channel(Signal kind, int bits, QRandomGenerator& random) : m_kind(kind), m_bits(bits), m_random(&random)
    {
        const quint32 top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        m_top = top;
        m_a = quint32(random.generate64() % (quint64(top) + 1));
        m_b = quint32(random.generate64() % (quint64(top) + 1));
        m_period = 1 + int(random.bounded(200u));
        m_step = 1 + int(random.bounded(16u));
        m_noise = 1 + int(random.bounded(8u));
    }
    quint32 next()
    {
        const qint64 i = m_index++;
        switch (m_kind) {
        case Level: return m_a;
        case Noise: {
            const qint64 v = qint64(m_a) + qint64(m_random->bounded(2 * m_noise + 1)) - m_noise;
            return quint32(qBound<qint64>(0, v, m_top));
        }
        case Square: return (i / m_period) % 2 ? m_a : m_b;
        case Ramp: return quint32((quint64(m_a) + quint64(i) * quint64(m_step)) & m_top);
        default: return 0;
        }
    }

private:
    Signal m_kind;
    int m_bits;
    QRandomGenerator* m_random;
    quint32 m_top = 0;
    quint32 m_a = 0;
    quint32 m_b = 0;
    int m_period = 1;
    int m_step = 1;
    int m_noise = 1;
    qint64 m_index = 0;
};

// A family's stream packets (framed), from its channels.
class Family
{
public:
    Family(const QString& name, Signal kind, QRandomGenerator& random) : m_name(name), m_random(&random)
    {
        const auto channels = [&](int count, int bits) {
            for (int i = 0; i < count; ++i)
                m_channels.emplace_back(random.bounded(3u) == 0 ? Signal(random.bounded(quint32(SignalCount))) : kind,
                                        bits, random);
        };
        if (name == QLatin1String("Tarsil I")) {
            m_count = 1 + int(random.bounded(4u));
            channels(m_count, 12);
        } else if (name == QLatin1String("Tarsil II")) {
            // ADC 1, ADC 2, the current input, the frequency counter (32 bits): any of them.
            do {
                m_keys = int(random.bounded(16u));
            } while (m_keys == 0);
            m_perPacket = random.bounded(2u) ? 16 : 1 + int(random.bounded(64u));
            for (int key = 0; key < 4; ++key)
                m_channels.emplace_back(random.bounded(3u) == 0 ? Signal(random.bounded(quint32(SignalCount))) : kind,
                                        key == 3 ? 20 : 12, random);
        } else if (name == QLatin1String("Tarsil Mod")) {
            channels(13, 16);
        } else if (name == QLatin1String("Alto") || name == QLatin1String("Trio")) {
            m_count = 1 + int(random.bounded(32u));
            channels(4, 16);
        } else {
            channels(2, 16);
        }
    }

    QByteArray packet()
    {
        QByteArray payload;
        if (m_name == QLatin1String("Tarsil I")) {
            payload.append(char(16 * m_count));
            payload.append(char(0));
            for (int c = 0; c < m_count; ++c) {
                for (int i = 0; i < 16; ++i)
                    appendUInt16LE(payload, quint16(m_channels[size_t(c)].next()));
            }
        } else if (m_name == QLatin1String("Tarsil II")) {
            payload.append(char(0));
            for (int i = 0; i < m_perPacket; ++i) {
                for (int key = 0; key < 4; ++key) {
                    if (!(m_keys & (1 << key)))
                        continue;
                    const quint32 value = m_channels[size_t(key)].next();
                    if (key == 3)
                        appendUInt32LE(payload, value);
                    else
                        appendUInt16LE(payload, quint16(value));
                }
            }
        } else if (m_name == QLatin1String("Tarsil Mod")) {
            qint16 raw[13];
            for (int i = 0; i < 13; ++i)
                raw[i] = qint16(m_channels[size_t(i)].next());
            payload = FtdiSimTarsilModStreamer::readingPacket(raw, true);
        } else if (m_name == QLatin1String("Alto") || m_name == QLatin1String("Trio")) {
            QList<QList<int>> records;
            for (int i = 0; i < m_count; ++i) {
                QList<int> record;
                for (Channel& channel : m_channels)
                    record << int(channel.next());
                records << record;
            }
            payload = m_name == QLatin1String("Alto") ? FtdiSimAltoStream::packet(0, records)
                                                      : FtdiSimTrioSupply::packet(0, records);
        } else {
            payload = FtdiSimWavoSupply::packet(int(m_channels[0].next()), int(m_channels[1].next()));
        }
        return FtdiSimStreamRun::streamPacket(payload);
    }

private:
    QString m_name;
    QRandomGenerator* m_random;
    std::vector<Channel> m_channels;
    int m_count = 0;
    int m_keys = 0;
    int m_perPacket = 16;
};

struct Tally
{
    long rounds = 0;
    long taken = 0;
    long fake = 0;
    long lost = 0;
    long broken = 0; // the stream read on from the decision breaks
    long bytes = 0;
    quint64 work = 0;
    qint64 maxLatency = 0; // bytes after the reply's end before it was taken
    double maxWorkPerByte = 0;
};

// Whether the packets from start parse one after another to the end of bytes (with no request
// waiting, replies of nobody count as packets of stream 0 only).
bool readsOn(const QByteArray& bytes, qint64 start, const F::IIds& ids)
{
    qint64 at = start;
    while (at < bytes.size()) {
        const F::Header h = F::header(bytes, int(at), 0, ids);
        if (h.kind == F::NoPacket)
            return false;
        if (h.kind == F::Incomplete)
            return true;
        at += h.size;
    }
    return at >= bytes.size();
}

// One round: the bytes since the purge, the reply's place (or -1), whether the line goes quiet
// at the end. Feeds the search in random pieces.
void runRound(const QByteArray& bytes, qint64 replyAt, qint64 replyEnd, const QList<qint64>& packetStarts, bool quietEnd,
              Ids& ids, QRandomGenerator& random, Tally& tally)
{
    F framing;
    framing.begin(false);
    ++tally.rounds;
    qint64 fed = 0;
    F::Decision decision;
    while (fed < bytes.size() && decision.start < 0) {
        const int piece = int(qMin<qint64>(bytes.size() - fed, 1 + random.bounded(quint32(random.bounded(2u) ? 64 : 512))));
        framing.append(bytes.constData() + fed, piece);
        fed += piece;
        decision = framing.decide(ids, false);
    }
    if (decision.start < 0 && quietEnd)
        decision = framing.decide(ids, true);
    tally.work += framing.work();
    tally.bytes += fed;
    tally.maxWorkPerByte = std::max(tally.maxWorkPerByte, double(framing.work()) / double(std::max<qint64>(1, fed)));
    const auto dump = [&](const char* what) {
        if (!qEnvironmentVariableIsSet("FRAMING_DUMP"))
            return;
        // The chains alive to the end of what was fed that begin before the reply's end.
        const QByteArray seen = bytes.left(int(fed));
        for (qint64 p = 0; p < qMin<qint64>(replyEnd + 1, seen.size()); ++p) {
            QList<qint64> chain;
            qint64 at = p;
            bool alive = true;
            while (at < seen.size()) {
                const F::Header h = F::header(seen, int(at), 0, ids);
                if (h.kind == F::NoPacket) {
                    alive = false;
                    break;
                }
                if (h.kind == F::Incomplete)
                    break;
                chain << at;
                at += h.size;
            }
            if (alive && chain.size() > 0) {
                QStringList text;
                for (qint64 c : chain.mid(0, 8))
                    text << QString::number(c);
                std::printf("  alive %lld: %s ... (%d packets, frontier %lld)\n", static_cast<long long>(p),
                            qPrintable(text.join(QLatin1Char(' '))), int(chain.size()), static_cast<long long>(at));
            }
        }
        std::printf("%s: reply at %lld, decided %lld, fed %lld of %d, quiet end %d, id %u, not before %lld\n%s\n", what,
                    static_cast<long long>(replyAt), static_cast<long long>(decision.start),
                    static_cast<long long>(fed), bytes.size(), int(quietEnd), ids.id,
                    static_cast<long long>(ids.notBefore), bytes.left(int(qMin<qint64>(replyEnd + 64, 600))).toHex(' ').constData());
    };
    if (replyAt >= 0) {
        if (decision.start < 0)
            dump("lost");
        else if (decision.start != replyAt)
            dump("fake");
        if (decision.start < 0) {
            ++tally.lost;
        } else if (decision.start != replyAt) {
            ++tally.fake;
        } else {
            ++tally.taken;
            tally.maxLatency = std::max(tally.maxLatency, fed - replyEnd);
        }
        if (decision.start >= 0) {
            Ids none;
            if (!readsOn(bytes, decision.start + F::Header(F::header(bytes, int(decision.start), 0, ids)).size, none))
                ++tally.broken;
        }
    } else {
        // Without a request: the stream must flow from a real packet start (or one whose chain
        // meets the real one: it reads on all the same).
        if (decision.start < 0) {
            if (quietEnd) {
                dump("flow lost");
                ++tally.lost;
            }
        } else if (!packetStarts.contains(decision.start)) {
            if (!readsOn(bytes, decision.start, ids)) {
                dump("flow broken");
                ++tally.broken;
            }
            else
                ++tally.fake;
        } else {
            ++tally.taken;
        }
    }
}

void print(const char* what, const Tally& t, bool reply = true)
{
    std::printf("%-38s %6ld rounds: %6ld %s, %3ld %s, %3ld %s, %3ld broken after; %.1f steps/byte (at most %.1f)",
                what, t.rounds, t.taken, reply ? "taken" : "flow from a packet", t.fake,
                reply ? "taken from the stream" : "from a false start meeting it", t.lost,
                reply ? "lost" : "never flow", t.broken, double(t.work) / double(std::max(1L, t.bytes)),
                t.maxWorkPerByte);
    if (reply)
        std::printf(", taken <= %lld bytes after its end", static_cast<long long>(t.maxLatency));
    std::printf("\n");
}

// A reply of the waiting request: its id, status 0 and a payload of the expected length.
QByteArray replyPacket(const Ids& ids, QRandomGenerator& random)
{
    QByteArray payload;
    const int length = ids.pageSize ? (random.bounded(2u) ? 2 : 4) : ids.expected;
    for (int i = 0; i < length; ++i)
        payload.append(char(random.bounded(256u)));
    if (ids.pageSize && length == 4)
        payload[0] = char(0xFF);
    return P::packet(ids.id, 0, payload);
}

// The stream cut by a purge, packets before the reply, the reply, and after it two packets (then
// a quiet line) or many.
void replyRound(const std::function<QByteArray()>& packet, Ids& ids, QRandomGenerator& random, Tally& tally,
                int before = -1, int cutAt = -1)
{
    QByteArray bytes;
    const QByteArray cut = packet();
    bytes += cut.mid(cutAt >= 0 ? cutAt : 1 + int(random.bounded(quint32(cut.size() - 1))));
    const int packetsBefore = before >= 0 ? before : int(random.bounded(4u));
    for (int i = 0; i < packetsBefore; ++i)
        bytes += packet();
    const qint64 replyAt = bytes.size();
    bytes += replyPacket(ids, random);
    const qint64 replyEnd = bytes.size();
    const bool quietEnd = random.bounded(2u);
    const int after = quietEnd ? 2 : 300;
    for (int i = 0; i < after && bytes.size() - replyEnd < 80000; ++i)
        bytes += packet();
    // The request was written while the first bytes came.
    ids.notBefore = qMin<qint64>(replyAt, random.bounded(8u));
    runRound(bytes, replyAt, replyEnd, {}, quietEnd, ids, random, tally);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const quint32 seed = argc > 2 ? quint32(strtoul(argv[2], nullptr, 10)) : 20261217u;
    QRandomGenerator random(seed);
    QElapsedTimer timer;
    timer.start();
    std::printf("seed %u, %d rounds per family and signal\n", seed, rounds);

    Tally all;
    Tally flowAll;
    const QStringList families = {"Tarsil I", "Tarsil II", "Tarsil Mod", "Alto", "Trio", "Wavo"};
    for (const QString& name : families) {
        Tally family;
        Tally flow;
        for (int s = 0; s < SignalCount; ++s) {
            Tally signal;
            for (int round = 0; round < rounds; ++round) {
                Family stream(name, Signal(s), random);
                Ids ids;
                ids.waiting = true;
                // A small id early in a session, or a large one later.
                ids.id = random.bounded(2u) ? 1 + random.bounded(300u) : 1 + random.bounded(100000u);
                ids.pageSize = random.bounded(4u) == 0;
                ids.expected = 2 + int(random.bounded(40u));
                replyRound([&stream] { return stream.packet(); }, ids, random, signal);

                // The same stream purged with no request waiting.
                Family quiet(name, Signal(s), random);
                QByteArray bytes;
                QList<qint64> starts;
                const QByteArray cut = quiet.packet();
                bytes += cut.mid(1 + int(random.bounded(quint32(cut.size() - 1))));
                const bool quietEnd = random.bounded(2u);
                for (int i = 0, count = quietEnd ? 1 + int(random.bounded(6u)) : 200; i < count; ++i) {
                    starts << bytes.size();
                    bytes += quiet.packet();
                }
                Ids none;
                runRound(bytes, -1, -1, starts, quietEnd, none, random, flow);
            }
            const QString label = name + QStringLiteral(", ") + QLatin1String(SignalNames[s]);
            print(qPrintable(label), signal);
            family.rounds += signal.rounds;
            family.taken += signal.taken;
            family.fake += signal.fake;
            family.lost += signal.lost;
            family.broken += signal.broken;
            family.bytes += signal.bytes;
            family.work += signal.work;
            family.maxLatency = std::max(family.maxLatency, signal.maxLatency);
            family.maxWorkPerByte = std::max(family.maxWorkPerByte, signal.maxWorkPerByte);
        }
        print(qPrintable(name + QStringLiteral(", with a request")), family);
        print(qPrintable(name + QStringLiteral(", no request")), flow, false);
        for (Tally* total : {&all})
            *total = Tally{total->rounds + family.rounds, total->taken + family.taken, total->fake + family.fake,
                           total->lost + family.lost, total->broken + family.broken, total->bytes + family.bytes,
                           total->work + family.work, std::max(total->maxLatency, family.maxLatency),
                           std::max(total->maxWorkPerByte, family.maxWorkPerByte)};
        flowAll = Tally{flowAll.rounds + flow.rounds, flowAll.taken + flow.taken, flowAll.fake + flow.fake,
                        flowAll.lost + flow.lost, flowAll.broken + flow.broken, flowAll.bytes + flow.bytes,
                        flowAll.work + flow.work, std::max(flowAll.maxLatency, flow.maxLatency),
                        std::max(flowAll.maxWorkPerByte, flow.maxWorkPerByte)};
    }
    print("every family, with a request", all);
    print("every family, no request", flowAll, false);

    // Steady samples that read as headers: a Tarsil II's channel 1 at 0x08LL beside a steady
    // channel 2 (doubled headers claiming LL x 256 bytes); four channels with channel 2 at 1543
    // ("07 06" every 8 bytes); the page-size request's id in steady sample words.
    Tally hard;
    for (int ll = 0; ll < 256; ll += 5) {
        for (int v : {0, 3, 0x41, 0x99, 0xFF}) {
            const auto steady = [ll, v] {
                QByteArray payload(1, char(0));
                for (int i = 0; i < 16; ++i) {
                    appendUInt16LE(payload, quint16(0x0800 | ll));
                    appendUInt16LE(payload, quint16(v));
                }
                return FtdiSimStreamRun::streamPacket(payload);
            };
            for (int cut = 1; cut < 67; cut += 7) {
                Ids ids;
                ids.waiting = true;
                ids.id = 1 + random.bounded(3000u);
                ids.expected = 2 + int(random.bounded(20u));
                replyRound(steady, ids, random, hard, 2, cut);
            }
        }
    }
    print("channel 1 at 0x08LL, channel 2 steady", hard);
    Tally four;
    for (int cut = 1; cut < 131; ++cut) {
        for (int before = 0; before < 4; ++before) {
            QRandomGenerator noise(random.generate());
            const auto packet = [&noise] {
                QByteArray payload(1, char(0));
                for (int i = 0; i < 16; ++i) {
                    appendUInt16LE(payload, quint16(1000 + noise.bounded(3u)));
                    appendUInt16LE(payload, 1543);
                    appendUInt16LE(payload, quint16(2000 + noise.bounded(3u)));
                    appendUInt16LE(payload, quint16(noise.bounded(4096u)));
                }
                return FtdiSimStreamRun::streamPacket(payload);
            };
            Ids ids;
            ids.waiting = true;
            ids.id = 1 + random.bounded(3000u);
            ids.expected = 2 + int(random.bounded(20u));
            replyRound(packet, ids, random, four, before, cut);
        }
    }
    print("four channels, channel 2 at 1543", four);
    Tally page;
    for (int round = 0; round < 4000; ++round) {
        Ids ids;
        ids.waiting = true;
        ids.pageSize = true;
        ids.id = 1 + random.bounded(255u);
        // ADC 1 near 1,282 with the request's id in its upper byte ("05 id"), ADC 2 grounded,
        // the counter idle: the words read "05 id 00 00 00 00 ..." with a status and a length.
        const quint16 adc1 = quint16(ids.id << 8 | 0x05);
        const auto packet = [adc1, &random] {
            QByteArray payload(1, char(0));
            for (int i = 0; i < 16; ++i) {
                appendUInt16LE(payload, adc1);
                appendUInt16LE(payload, 0);
                appendUInt16LE(payload, quint16(random.bounded(2u) ? 0x0200 : 0xfd05));
                appendUInt32LE(payload, 0x00020000u);
            }
            return FtdiSimStreamRun::streamPacket(payload);
        };
        replyRound(packet, ids, random, page);
    }
    print("page-size words of the waiting id", page);

    // A reply that never comes while the instrument streams on: 4 s of a Tarsil II at 500,000
    // baud (200 kB). What the search costs, and what it holds at most.
    {
        Family stream(QStringLiteral("Tarsil II"), Level, random);
        QByteArray bytes = stream.packet().mid(7);
        while (bytes.size() < 200000)
            bytes += stream.packet();
        Ids ids;
        ids.waiting = true;
        ids.id = 77;
        ids.expected = 6;
        F framing;
        framing.begin(false);
        int held = 0;
        for (int fed = 0; fed < bytes.size(); fed += 512) {
            framing.append(bytes.constData() + fed, qMin(512, bytes.size() - fed));
            framing.decide(ids, false);
            held = std::max(held, framing.held());
        }
        std::printf("%-38s %d bytes: %.1f steps/byte, at most %d bytes held\n", "an unanswered request, 4 s",
                    int(bytes.size()), double(framing.work()) / bytes.size(), held);
    }
    std::printf("%.1f s\n", timer.elapsed() / 1000.0);
    return 0;
}
