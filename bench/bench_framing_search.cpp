// The search for the packet framing after a purge, offline, with the protocol's own reading of
// the headers (DevicePendingReplies, real requests: an ordinary read of 2 to 41 bytes, or the
// bootloader's page size of 2 or 4; one reply in ten the instrument's own error, "busy" with no
// payload), each family's stream packets no longer than its interpreter reads. Four parts:
//  - every family's stream with plausible signals (steady levels, levels with noise, square
//    waves, ramps, grounded inputs), cut by a purge at a random byte, a request's reply after a
//    few packets, and the stream going on after it (or two packets, then a quiet line); the same
//    streams purged with no request behind;
//  - the same read in pieces of 1, 62 and 509 bytes, with 600 KB of look-alikes of the waiting
//    reply each followed by a header claiming 65 KB, and of chains beside the stream's: the steps
//    per byte for each read size;
//  - the constructed cases whose samples spell headers (tests/support/TestLookalikeStreams),
//    several ids, cut points and piece sizes;
//  - what the search holds and what the process grows by: 600 KB behind a false long header
//    with a request never answered, 600 KB of chains beside the stream's, 4 s of a Tarsil II with
//    a request never answered.
// The bytes reach the search in random pieces, as a USB chip delivers them. Counted: replies
// taken with their own bytes, replies taken from the stream (fakes), replies never found, how
// many bytes after its end the reply was taken, the search's steps per byte received; without a
// request, where the stream flows from: one of its packets, or a place that is none (made up).
//
//   bench_framing_search [rounds per family and signal, default 2000] [seed]
//
// The figures are counts; the time is only printed for scale.
#include "BenchCpuTime.h"
#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketFraming.h"
#include "device/DevicePendingReplies.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "sim/FtdiSimCommRequest.h"
#include "update/Bootloader.h"
#include "update/BootloaderCommRequest.h"
#include "TestLookalikeStreams.h"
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
#include <QSet>
#include <vector>

typedef DevicePacketFraming F;
typedef FtdiSimPacketInstrument P;

namespace {

typedef TestLookalikeStreams::Waiting Waiting;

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

    // The longest stream payload the family's interpreter reads (0: not bounded by it).
    int longest() const
    {
        if (m_name == QLatin1String("Tarsil I"))
            return Tarsil_I_StreamInterpreter::LongestPacket;
        if (m_name == QLatin1String("Tarsil Mod"))
            return Tarsil_Mod_StreamInterpreter::LongestPacket;
        if (m_name == QLatin1String("Trio"))
            return Tarsil_QuorinTrio_StreamInterpreter::LongestPacket;
        if (m_name == QLatin1String("Wavo"))
            return Tarsil_QuorinWavo_StreamInterpreter::LongestPacket;
        return 0;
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
    long bytes = 0;
    quint64 work = 0;
    qint64 maxLatency = 0; // bytes after the reply's end before it was taken
    double maxWorkPerByte = 0;
    int maxHeld = 0;

    void add(const Tally& t)
    {
        rounds += t.rounds;
        taken += t.taken;
        fake += t.fake;
        lost += t.lost;
        bytes += t.bytes;
        work += t.work;
        maxLatency = std::max(maxLatency, t.maxLatency);
        maxWorkPerByte = std::max(maxWorkPerByte, t.maxWorkPerByte);
        maxHeld = std::max(maxHeld, t.maxHeld);
    }
};

// The size of the pieces the bytes come in: 0 for random pieces of up to 64 or 512 bytes, as a
// USB chip delivers them.
int g_piece = 0;

// Feeds one round's bytes in pieces until the search decides, then (at the end) on a quiet line
// when quietEnd. Returns where it decided (-1: undecided); counts the work.
qint64 feed(const QByteArray& bytes, bool quietEnd, const F::IIds& ids, QRandomGenerator& random, Tally& tally,
                 qint64* fedOut)
{
    F framing;
    framing.begin();
    ++tally.rounds;
    qint64 fed = 0;
    qint64 decision = -1;
    while (fed < bytes.size() && decision < 0) {
        const int size = g_piece > 0 ? g_piece : 1 + int(random.bounded(quint32(random.bounded(2u) ? 64 : 512)));
        const int piece = int(qMin<qint64>(bytes.size() - fed, size));
        framing.append(bytes.constData() + fed, piece);
        fed += piece;
        decision = framing.decide(ids, false);
        tally.maxHeld = std::max(tally.maxHeld, framing.held());
    }
    if (decision < 0 && quietEnd)
        decision = framing.decide(ids, true);
    tally.work += framing.work();
    tally.bytes += fed;
    tally.maxWorkPerByte = std::max(tally.maxWorkPerByte, double(framing.work()) / double(std::max<qint64>(1, fed)));
    *fedOut = fed;
    return decision;
}

void dump(const char* what, const QByteArray& bytes, qint64 replyAt, qint64 decided)
{
    if (!qEnvironmentVariableIsSet("FRAMING_DUMP"))
        return;
    std::printf("%s: reply at %lld, decided %lld\n%s\n", what, static_cast<long long>(replyAt),
                static_cast<long long>(decided), bytes.left(int(qMin<qint64>(qMax<qint64>(replyAt, decided) + 80, 700))).toHex(' ').constData());
}

// A round with a request: the reply at replyAt (ending at replyEnd).
void replyRound(const QByteArray& bytes, qint64 replyAt, qint64 replyEnd, bool quietEnd, const Waiting& waiting,
                QRandomGenerator& random, Tally& tally)
{
    qint64 fed = 0;
    const qint64 decision = feed(bytes, quietEnd, waiting.ids, random, tally, &fed);
    if (decision == replyAt) {
        ++tally.taken;
        tally.maxLatency = std::max(tally.maxLatency, fed - replyEnd);
    } else if (decision < 0 || decision >= fed) {
        dump("lost", bytes, replyAt, decision);
        ++tally.lost;
    } else {
        dump("fake", bytes, replyAt, decision);
        ++tally.fake;
    }
}

// A round without a request: where the stream flows from (starts: its packets' places).
void flowRound(const QByteArray& bytes, const QSet<qint64>& starts, bool quietEnd, QRandomGenerator& random, Tally& tally,
               int longest = 0)
{
    const Waiting none(longest);
    qint64 fed = 0;
    const qint64 decision = feed(bytes, quietEnd, none.ids, random, tally, &fed);
    if (decision < 0 || decision >= fed) {
        if (!quietEnd)
            dump("no flow", bytes, -1, decision);
        ++tally.lost; // nothing flowed before the line went quiet (or the bytes ended)
    } else if (starts.contains(decision)) {
        ++tally.taken;
        tally.maxLatency = std::max(tally.maxLatency, fed);
    } else {
        dump("made up", bytes, -1, decision);
        ++tally.fake;
    }
}

void print(const char* what, const Tally& t, bool reply = true)
{
    if (reply) {
        std::printf("%-44s %6ld rounds: %6ld own reply, %3ld from the stream, %3ld lost; %.2f steps/byte (at most %.1f), "
                    "taken <= %lld bytes after its end, held <= %d\n",
                    what, t.rounds, t.taken, t.fake, t.lost, double(t.work) / double(std::max(1L, t.bytes)),
                    t.maxWorkPerByte, static_cast<long long>(t.maxLatency), t.maxHeld);
    } else {
        std::printf("%-44s %6ld rounds: %6ld flow from a packet, %3ld made up, %4ld none before the line rests; %.2f "
                    "steps/byte (at most %.1f), flowing <= %lld bytes after the purge, held <= %d\n",
                    what, t.rounds, t.taken, t.fake, t.lost, double(t.work) / double(std::max(1L, t.bytes)),
                    t.maxWorkPerByte, static_cast<long long>(t.maxLatency), t.maxHeld);
    }
}

// A waiting request: an ordinary read of 2 to 41 bytes, or the bootloader's page size.
DeviceICommRequestPtr makeRequest(QRandomGenerator& random)
{
    if (random.bounded(4u) == 0)
        return Bootloader(false).request(BootloaderCommRequest::TypePageSize);
    return FtdiSimCommRequest::make(0x45, QByteArray(), 2 + int(random.bounded(40u)));
}

// The instrument's own reply to it: one in ten "busy" with no payload, else a success of a length
// it can have.
QByteArray replyPacket(quint32 id, const DeviceICommRequest& request, QRandomGenerator& random)
{
    if (random.bounded(10u) == 0)
        return P::packet(id, 2, QByteArray());
    const int length = request.hasCustomReply() ? (random.bounded(2u) ? 2 : 4) : request.getExpectedReturnDataCount();
    QByteArray payload;
    for (int i = 0; i < length; ++i)
        payload.append(char(random.bounded(256u)));
    if (request.hasCustomReply() && length == 4)
        payload[0] = char(0xFF);
    return P::packet(id, 0, payload);
}

// Feeds bytes in pieces of 512 with no decision expected: the most it held, its footprint, its
// steps per byte, and what the process grew by.
void holding(const char* what, const QByteArray& bytes, const F::IIds& ids)
{
    const long long before = processStatusKb("VmRSS:");
    F framing;
    framing.begin();
    int held = 0;
    qint64 footprint = 0;
    qint64 decided = -1;
    for (int fed = 0; fed < bytes.size() && decided < 0; fed += 512) {
        framing.append(bytes.constData() + fed, qMin(512, bytes.size() - fed));
        decided = framing.decide(ids, false);
        held = std::max(held, framing.held());
        footprint = std::max(footprint, framing.footprint());
    }
    const long long after = processStatusKb("VmRSS:");
    std::printf("%-44s %d KB: %.2f steps/byte, at most %d bytes held, bookkeeping and bytes %.2f MB, the process "
                "grew %.2f MB%s\n",
                what, int(bytes.size() / 1024), double(framing.work()) / bytes.size(), held, footprint / 1048576.0,
                (after - before) / 1024.0, decided >= 0 ? " (decided!)" : "");
}

// Every family's plausible signals, with a request and without (printing each family's and
// signal's figures when told), added to the tallies.
void plausible(int rounds, QRandomGenerator& random, bool printEach, Tally& all, Tally& flowAll, Tally& restsAll)
{
    const QStringList families = {"Tarsil I", "Tarsil II", "Tarsil Mod", "Alto", "Trio", "Wavo"};
    for (const QString& name : families) {
        Tally family;
        Tally flow;
        Tally rest;
        for (int s = 0; s < SignalCount; ++s) {
            Tally signal;
            for (int round = 0; round < rounds; ++round) {
                Family stream(name, Signal(s), random);
                // A small id early in a session, or a large one later.
                const quint32 id = random.bounded(2u) ? 1 + random.bounded(300u) : 1 + random.bounded(100000u);
                const DeviceICommRequestPtr request = makeRequest(random);
                QByteArray bytes;
                const QByteArray cut = stream.packet();
                bytes += cut.mid(1 + int(random.bounded(quint32(cut.size() - 1))));
                for (int i = int(random.bounded(4u)); i > 0; --i)
                    bytes += stream.packet();
                const qint64 replyAt = bytes.size();
                bytes += replyPacket(id, *request, random);
                const qint64 replyEnd = bytes.size();
                const bool quietEnd = random.bounded(2u);
                for (int i = 0; i < (quietEnd ? 2 : 300) && bytes.size() - replyEnd < 80000; ++i)
                    bytes += stream.packet();
                // The request was written while the first bytes came.
                const Waiting waiting(id, request, qMin<qint64>(replyAt, random.bounded(8u)), stream.longest());
                replyRound(bytes, replyAt, replyEnd, quietEnd, waiting, random, signal);

                // The same stream purged with no request waiting.
                Family quiet(name, Signal(s), random);
                bytes.clear();
                QSet<qint64> starts;
                const QByteArray cutQuiet = quiet.packet();
                bytes += cutQuiet.mid(1 + int(random.bounded(quint32(cutQuiet.size() - 1))));
                const bool rests = random.bounded(2u);
                for (int i = 0, count = rests ? 1 + int(random.bounded(6u)) : 200;
                     i < count || (!rests && bytes.size() < 3 * F::CutSpan); ++i) {
                    starts << bytes.size();
                    bytes += quiet.packet();
                }
                flowRound(bytes, starts, rests, random, rests ? rest : flow, quiet.longest());
            }
            if (printEach)
                print(qPrintable(name + QStringLiteral(", ") + QLatin1String(SignalNames[s])), signal);
            family.add(signal);
        }
        if (printEach) {
            print(qPrintable(name + QStringLiteral(", with a request")), family);
            print(qPrintable(name + QStringLiteral(", no request, streaming on")), flow, false);
            print(qPrintable(name + QStringLiteral(", no request, resting")), rest, false);
        }
        all.add(family);
        flowAll.add(flow);
        restsAll.add(rest);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const quint32 seed = argc > 2 ? quint32(strtoul(argv[2], nullptr, 10)) : 20261218u;
    QRandomGenerator random(seed);
    QElapsedTimer timer;
    timer.start();
    std::printf("seed %u, %d rounds per family and signal\n", seed, rounds);

    // What holding costs first, on a fresh process.
    {
        typedef TestLookalikeStreams L;
        const L::Stream nearZero = L::make(L::LongHeaderNearZero, 0x77, 7);
        QByteArray bytes = nearZero.line;
        while (bytes.size() < 600 * 1024)
            bytes += nearZero.next;
        const Waiting waiting(0x77, nearZero.request);
        holding("a long header near zero, request unanswered", bytes, waiting.ids);

        const L::Stream samePeriod = L::make(L::SamePeriod, 0, 7, 1);
        bytes = samePeriod.line.left(samePeriod.cutRest);
        const QByteArray steady = samePeriod.line.mid(samePeriod.cutRest, 163);
        while (bytes.size() < 600 * 1024)
            bytes += steady;
        const Waiting none;
        holding("chains beside the stream's, no request", bytes, none.ids);

        Family stream(QStringLiteral("Tarsil II"), Level, random);
        bytes = stream.packet().mid(7);
        while (bytes.size() < 200000)
            bytes += stream.packet();
        const Waiting unanswered(77, FtdiSimCommRequest::make(0x45, QByteArray(), 6));
        holding("a Tarsil II for 4 s, request unanswered", bytes, unanswered.ids);
    }

    Tally all;
    Tally flowAll;
    Tally restsAll;
    plausible(rounds, random, true, all, flowAll, restsAll);
    print("every family, with a request", all);
    print("every family, no request, streaming on", flowAll, false);
    print("every family, no request, resting after 1-6 packets", restsAll, false);

    // A Tarsil I input steady at every level from 0x0700 to 0x08ff: "07 xx" short headers and
    // "08 xx 08 xx 08 xx 08 xx" doubled ones claiming up to 65 KB, at both alignments, around the
    // reply.
    {
        Tally with;
        Tally flow;
        for (int level = 0x0700; level <= 0x08ff; ++level) {
            QByteArray payload;
            payload.append(char(64));
            payload.append(char(0));
            for (int i = 0; i < 64; ++i)
                appendUInt16LE(payload, level);
            const QByteArray packet = FtdiSimStreamRun::streamPacket(payload);
            for (int round = 0; round < 4; ++round) {
                const quint32 id = 1 + random.bounded(300u);
                const DeviceICommRequestPtr request = makeRequest(random);
                QByteArray bytes = packet.mid(1 + int(random.bounded(quint32(packet.size() - 1))));
                for (int i = int(random.bounded(4u)); i > 0; --i)
                    bytes += packet;
                const qint64 replyAt = bytes.size();
                bytes += replyPacket(id, *request, random);
                const qint64 replyEnd = bytes.size();
                const bool quietEnd = round % 2;
                for (int i = 0; i < (quietEnd ? 2 : 40); ++i)
                    bytes += packet;
                const Waiting waiting(id, request, 0, Tarsil_I_StreamInterpreter::LongestPacket);
                replyRound(bytes, replyAt, replyEnd, quietEnd, waiting, random, with);
                QByteArray stream = packet.mid(1 + int(random.bounded(quint32(packet.size() - 1))));
                QSet<qint64> starts;
                while (stream.size() < 3 * F::CutSpan) {
                    starts << stream.size();
                    stream += packet;
                }
                flowRound(stream, starts, false, random, flow, Tarsil_I_StreamInterpreter::LongestPacket);
            }
        }
        print("Tarsil I steady at 0x0700-0x08ff, with a request", with);
        print("Tarsil I steady at 0x0700-0x08ff, no request", flow, false);
    }

    // The same read in pieces of one size: the steps a byte do not depend on it.
    for (int piece : {1, 62, 509}) {
        g_piece = piece;
        Tally with;
        Tally flow;
        Tally rests;
        plausible(std::max(1, rounds / 10), random, false, with, flow, rests);
        const QByteArray name = QByteArrayLiteral("pieces of ") + QByteArray::number(piece);
        print((name + ", every family, with a request").constData(), with);
        flow.add(rests);
        print((name + ", every family, no request").constData(), flow, false);
        // Whole look-alikes of the waiting reply, each followed by a doubled header that claims
        // 65 KB, over and over; and chains beside the stream's for good.
        const QByteArray unit = P::packet(0x321, 0, QByteArray("ab")) + QByteArray::fromHex("0800ffff0800ffff");
        const Waiting lookalikes(0x321, FtdiSimCommRequest::make(0x45, QByteArray(), 2));
        Tally worst;
        qint64 fed = 0;
        feed(unit.repeated(600 * 1024 / unit.size()), false, lookalikes.ids, random, worst, &fed);
        print((name + ", look-alikes behind 65 KB headers, 600 KB").constData(), worst);
        typedef TestLookalikeStreams L;
        const L::Stream samePeriod = L::make(L::SamePeriod, 0, 7, 1);
        QByteArray chains = samePeriod.line.left(samePeriod.cutRest);
        while (chains.size() < 600 * 1024)
            chains += samePeriod.line.mid(samePeriod.cutRest, 163);
        const Waiting none;
        Tally beside;
        feed(chains, false, none.ids, random, beside, &fed);
        print((name + ", chains beside the stream's, 600 KB").constData(), beside, false);
    }
    g_piece = 0;

    // The constructed cases: several ids (small, large, the upper bytes set), every cut point
    // of a few, the stream going on behind the reply or the line going quiet.
    typedef TestLookalikeStreams L;
    struct Constructed
    {
        L::Case kind;
        QList<int> cuts;
        QList<int> lates;
        // The request was written once the line's bytes had come (else at once).
        bool writtenLate;
        const char* what;
    };
    const QList<Constructed> cases{
        {L::LateLookalike, {}, {6, 12}, false, ", within the first 2 KB"},
        {L::LateLookalike, {}, {14, 24}, false, ", past the first 2 KB"},
        {L::LateLookalikesChained, {}, {6, 12}, false, ", within the first 2 KB"},
        {L::LateLookalikesChained, {}, {14, 24}, false, ", past the first 2 KB"},
        {L::SpelledReplies, {}, {2, 3}, false, ", reply 3 packets on"},
        {L::SpelledReplies, {}, {6, 7}, false, ", reply 7 packets on"},
        {L::SpelledReplies, {}, {6, 7}, true, ", reply 7 packets on, written late"},
        {L::LongLookalike, {-10, -20, -30, -40}, {0}, false, ""},
        {L::DoubledCutRest, {-8, -16}, {0}, false, ""},
        {L::LongHeaderNearZero, {}, {0}, false, ""},
    };
    for (const Constructed& c : cases) {
        Tally tally;
        for (quint32 id : {3u, 250u, 0x1234u, 0x7abcdef0u}) {
            for (int late : c.lates) {
                // Every cut point of the packet the purge cut, unless the case names its own.
                const int packetSize = L::make(c.kind, id, 0, late).cutRest;
                QList<int> cuts = c.cuts;
                for (int cut = 1; cuts.isEmpty() || (c.cuts.isEmpty() && cut < packetSize); ++cut)
                    cuts << cut;
                for (int cut : cuts) {
                    for (bool goesOn : {true, false}) {
                        const L::Stream stream = L::make(c.kind, id, cut, late);
                        const Waiting waiting(id, stream.request, c.writtenLate ? stream.line.size() : 0);
                        replyRound(stream.bytes(goesOn ? 12 : 0), stream.replyAt(), stream.replyAt() + stream.reply.size(),
                                   !goesOn, waiting, random, tally);
                    }
                }
            }
        }
        print(qPrintable(L::name(c.kind) + QLatin1String(c.what)), tally);
    }
    for (L::Case kind : {L::SamePeriod, L::LongHeaderNearZero}) {
        Tally tally;
        for (int late : {20, 100, 450}) {
            for (int cut = 1; cut < 163; ++cut) {
                const L::Stream stream = L::make(kind, 0, cut % L::make(kind, 0, 0, late).cutRest, late);
                QByteArray bytes = stream.line;
                while (bytes.size() < stream.line.size() + 3 * F::CutSpan)
                    bytes += stream.next;
                const QSet<qint64> starts = L::packetStarts(bytes, stream.cutRest);
                flowRound(bytes, starts, true, random, tally);
            }
            if (kind != L::SamePeriod)
                break;
        }
        print(qPrintable(L::name(kind) + QStringLiteral(", no request")), tally, false);
    }
    std::printf("%.1f s\n", timer.elapsed() / 1000.0);
    return 0;
}
