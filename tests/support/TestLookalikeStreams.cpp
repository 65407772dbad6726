#include "TestLookalikeStreams.h"

#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketFraming.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimStreamRun.h"

#include <QtGlobal>

namespace {

typedef FtdiSimPacketInstrument P;

// A Tarsil II sample of its four channels: ADC 1, ADC 2, the current (16 bits each), the counter
// (32 bits).
QByteArray tarsil2Sample(quint16 adc1, quint16 adc2, quint16 current, quint32 counter)
{
    QByteArray bytes;
    appendUInt16LE(bytes, adc1);
    appendUInt16LE(bytes, adc2);
    appendUInt16LE(bytes, current);
    appendUInt32LE(bytes, counter);
    return bytes;
}

// The sample whose first 8 bytes read as a header of type with id and status; the counter holds
// the length.
QByteArray spellingSample(quint8 type, quint32 id, quint8 status, quint32 length)
{
    return tarsil2Sample(quint16(type | (id & 0xFF) << 8), quint16(id >> 8), quint16(id >> 24 | status << 8), length);
}

// A Tarsil II sample of its two ADCs.
QByteArray adcSample(quint16 adc1, quint16 adc2)
{
    QByteArray bytes;
    appendUInt16LE(bytes, adc1);
    appendUInt16LE(bytes, adc2);
    return bytes;
}

// A Tarsil II packet: its flags byte, then the samples.
QByteArray tarsil2Packet(const QByteArray& samples)
{
    return FtdiSimStreamRun::streamPacket(QByteArray(1, char(0)) + samples);
}

// Plausible levels: ADC 1 rising slowly, ADC 2 steady, a small current, the counter counting.
QByteArray plausiblePacket(int index, int samples = 16)
{
    QByteArray bytes;
    for (int i = 0; i < samples; ++i)
        bytes += tarsil2Sample(quint16(1000 + 3 * index + i), 2000, 300, quint32(50000 + 16 * index + i));
    return tarsil2Packet(bytes);
}

QByteArray payloadOf(const QByteArray& packet)
{
    return packet.mid(quint8(packet.at(0)) == 0x07 ? 2 : 8);
}

QByteArray rest(const QByteArray& packet, int cut, int* length)
{
    const QByteArray bytes = packet.mid(cut >= 0 ? cut : packet.size() + cut);
    *length = bytes.size();
    return bytes;
}

} // namespace

TestLookalikeStreams::Waiting::Waiting(quint32 id, const DeviceICommRequestPtr& request, qint64 after, int longest)
    : ids(pending, owed, {}, longest)
{
    if (request) {
        pending.insert(int(id), request);
        owed.insert(int(id), after);
    }
}

QSet<qint64> TestLookalikeStreams::packetStarts(const QByteArray& bytes, qint64 from)
{
    const Waiting none;
    QSet<qint64> starts;
    for (qint64 at = from; at < bytes.size();) {
        starts.insert(at);
        const DevicePacketFraming::Header h = DevicePacketFraming::header(bytes, int(at), 0, none.ids);
        if (h.kind != DevicePacketFraming::Stream)
            break;
        at += h.size;
    }
    return starts;
}

QByteArray TestLookalikeStreams::Stream::bytes(int more) const
{
    QByteArray all = line + beforeReply + reply + behind;
    for (int i = 0; i < more; ++i)
        all += next;
    return all;
}

bool TestLookalikeStreams::hasRequest(Case kind)
{
    return kind != SamePeriod;
}

QString TestLookalikeStreams::name(Case kind)
{
    switch (kind) {
    case LateLookalike: return QStringLiteral("a reply spelled late, samples at 7 behind it");
    case LateLookalikesChained: return QStringLiteral("replies spelled late, one after the other");
    case SpelledReplies: return QStringLiteral("every record a reply");
    case LongLookalike: return QStringLiteral("a long reply spelled in the cut rest");
    case DoubledCutRest: return QStringLiteral("a doubled header in the cut rest");
    case SamePeriod: return QStringLiteral("short headers of the stream's own length");
    case LongHeaderNearZero: return QStringLiteral("a long header near zero");
    }
    return QString();
}

TestLookalikeStreams::Stream TestLookalikeStreams::make(Case kind, quint32 id, int cut, int late)
{
    Stream s;
    // What the waiting request reads.
    switch (kind) {
    case LateLookalike:
    case LateLookalikesChained: s.request = FtdiSimCommRequest::make(0x45, QByteArray(), 2); break;
    case SpelledReplies: s.request = FtdiSimCommRequest::make(0x45, QByteArray(), 8); break;
    case LongLookalike: s.request = FtdiSimCommRequest::make(0x45, QByteArray(), 200000); break;
    case DoubledCutRest: s.request = FtdiSimCommRequest::make(0x45, QByteArray(), 7); break;
    case SamePeriod: break;
    case LongHeaderNearZero: s.request = FtdiSimCommRequest::make(0x45, QByteArray(), 6); break;
    }
    if (id == 0 && s.request)
        id = quint32(s.request->id());
    switch (kind) {
    case LateLookalike:
    case LateLookalikesChained: {
        // The request reads 2 bytes: the counter's upper half is the look-alike's payload, and
        // the next sample begins where it ends.
        QByteArray samples = spellingSample(0x05, id, 0, 2);
        for (int i = 1; i < 16; ++i)
            samples += kind == LateLookalike ? tarsil2Sample(7, 7, 7, 0x00070007) : spellingSample(0x05, id, 0, 2);
        const QByteArray lookalike = tarsil2Packet(samples);
        s.line = rest(plausiblePacket(0), cut, &s.cutRest);
        for (int i = 1; i < 4; ++i)
            s.line += plausiblePacket(i);
        for (int i = 4; i < late; ++i)
            s.beforeReply += plausiblePacket(i);
        s.beforeReply += lookalike + lookalike;
        s.replyData = QByteArray::fromHex("5aa5");
        s.next = lookalike;
        for (int i = 0; i < late; ++i)
            s.payloads << payloadOf(plausiblePacket(i));
        s.payloads << payloadOf(lookalike);
        break;
    }
    case SpelledReplies: {
        // Busy with no payload (late odd), or a success of the reply's own length: 8 bytes, so
        // that each look-alike leads onto the next record but one. The line holds late / 2 x 2
        // whole packets (at least 2) after the cut rest.
        const bool busy = late % 2;
        const QList<int> record{int(0x05 | (id & 0xFF) << 8), int(id >> 8 & 0xFFFF),
                                int(id >> 24 | (busy ? 2 : 0) << 8), busy ? 0 : 8};
        QList<QList<int>> records;
        for (int i = 0; i < 32; ++i)
            records << record;
        const QByteArray packet = FtdiSimStreamRun::streamPacket(FtdiSimAltoStream::packet(0, records));
        s.line = rest(packet, cut, &s.cutRest) + packet.repeated(qMax(2, late / 2 * 2));
        s.beforeReply = packet;
        s.replyData = QByteArray::fromHex("0102030405060708");
        s.next = packet;
        s.payloads << payloadOf(packet);
        break;
    }
    case LongLookalike: {
        // The cut packet's last sample spells a long reply of 200,000 bytes; the instrument answers
        // "busy" right behind the cut rest, then streams on.
        QByteArray cutPacket;
        for (int i = 0; i < 15; ++i)
            cutPacket += tarsil2Sample(quint16(1200 + i), 2000, 300, quint32(60000 + i));
        cutPacket = tarsil2Packet(cutPacket + spellingSample(0x0A, id, 0, 200000));
        s.line = rest(cutPacket, cut, &s.cutRest);
        s.reply = P::packet(id, 2, QByteArray());
        s.replyError = QStringLiteral("Target device is busy");
        s.next = plausiblePacket(1);
        s.payloads << payloadOf(s.next);
        return s;
    }
    case DoubledCutRest: {
        // The request reads 7 bytes: its reply (15 bytes) and a packet of three samples (15 bytes)
        // fill the doubled header's 30 bytes of payload exactly.
        const QByteArray sample = adcSample(0x1108, 30);
        const QByteArray packet = tarsil2Packet(sample.repeated(16));
        s.line = rest(packet, cut, &s.cutRest);
        s.replyData = QByteArray("seven!!");
        s.behind = tarsil2Packet(sample.repeated(3));
        s.next = packet;
        s.payloads << payloadOf(packet) << payloadOf(s.behind);
        break;
    }
    case SamePeriod: {
        // 40 samples: a payload of 161 bytes, 0xa1, as the samples' "07 a1" claims. After `late`
        // packets the levels change.
        const QByteArray steady = tarsil2Packet(adcSample(0x0710, 0x03a1).repeated(40));
        s.line = rest(steady, cut, &s.cutRest);
        for (int i = 0; i < late; ++i)
            s.line += steady;
        s.payloads << payloadOf(steady);
        for (int i = 0; i < 40; ++i) {
            QByteArray changed;
            for (int j = 0; j < 40; ++j)
                changed += adcSample(quint16(1800 + 7 * i + j), quint16(900 + i));
            s.line += tarsil2Packet(changed);
            s.payloads << payloadOf(tarsil2Packet(changed));
            s.next = tarsil2Packet(changed);
        }
        return s;
    }
    case LongHeaderNearZero: {
        // A Tarsil I packet of one channel: the sample count, the last-packet flag, 16 samples.
        QByteArray payload;
        payload.append(char(16));
        payload.append(char(0));
        for (int value : {10, 0, 0, 3, 7, 1, 0, 2, 0, 0, 4, 0, 1, 0, 0, 6})
            appendUInt16LE(payload, quint16(value));
        const QByteArray packet = FtdiSimStreamRun::streamPacket(payload);
        s.line = rest(packet, cut, &s.cutRest) + packet + packet;
        s.beforeReply = packet;
        s.replyData = QByteArray("near 0");
        s.next = packet;
        s.payloads << payload;
        break;
    }
    }
    s.reply = P::packet(id, 0, s.replyData);
    return s;
}
