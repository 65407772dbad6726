#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DevicePendingReplies.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// Streams of an instrument that ignores its stop, whose steady samples read as packet headers
// through a purge: what the search for the framing after a purge has to see through. Each case
// gives what is on the line at the purge (the rest of the packet it cut, then whole packets),
// what the instrument streams between the request's arrival and its reply, the reply, and the
// packet it streams on with.
class TestLookalikeStreams
{
public:
    enum Case {
        // Tarsil II samples: packets of plausible levels, then from packet `late` on, the first
        // sample of each packet spells the waiting reply (ADC 1 at 5 + id x 256, ADC 2 and the
        // current the id's upper bytes, the counter its length) and the others sit at 7, every
        // word a short header of length 0 that leads on to the packet's end.
        LateLookalike,
        // The same, every sample spelling the reply, whose length leads each look-alike onto the
        // next sample's.
        LateLookalikesChained,
        // Alto records of four steady channels (5 + id x 256, the id's upper bytes, status x 256,
        // length): every record a whole reply of the waiting id, each leading onto the next one's;
        // an odd `late` spells "Target device is busy" with no payload, an even one a success of
        // the reply's own length; late / 2 x 2 packets (at least 2) are on the line at the purge.
        SpelledReplies,
        // The cut rest is one Tarsil II sample that spells a long reply of the waiting id
        // (0x0A, 200,000 bytes); the instrument's own error reply comes right behind it.
        LongLookalike,
        // Two steady channels (0x1108, 30) cut before the last sample pair: the cut rest reads as a
        // doubled header "08 11 1e 00 08 11 1e 00" whose 38 bytes hold the reply and the packet
        // behind it, exactly.
        DoubledCutRest,
        // ADC 1 at 0x0710 and ADC 2 at 0x03a1 in packets of 40 samples: "07 a1" every 4 bytes, a
        // short header whose packet has the stream's own length, so false chains run beside the
        // stream's until the samples change (after `late` packets).
        SamePeriod,
        // A Tarsil I input near zero (10, 0, 0, 3, 7, ...): "0a 00 00 00 00 00 03 00 07 00" reads as
        // a long stream packet of 458,755 bytes.
        LongHeaderNearZero
    };

    struct Stream
    {
        // The request that waits (a null pointer for a case without one).
        DeviceICommRequestPtr request;
        // On the line at the purge: the cut rest, then whole packets.
        QByteArray line;
        // Between the request's arrival and its reply.
        QByteArray beforeReply;
        // The instrument's own reply, and its payload (what the request gets) or error.
        QByteArray reply;
        QByteArray replyData;
        QString replyError;
        // Right behind the reply, then the packet the stream goes on with, over and over.
        QByteArray behind;
        QByteArray next;
        // Every stream packet's payload in the stream: a packet taken for the stream must be one.
        QList<QByteArray> payloads;
        // How long the cut rest is: the stream's first packet begins there.
        int cutRest = 0;
        // Where the reply begins in line + beforeReply + reply + ...
        int replyAt() const { return line.size() + beforeReply.size(); }
        // The bytes from the purge on, with `more` packets streamed after the reply.
        QByteArray bytes(int more) const;
    };

    // One request waiting under id (none for a null request; its reply beginning at notBefore at
    // the earliest), stream packets of stream 0 only (whose packets are the stream's, listened
    // to or not), as long as their format allows (or longest): the protocol's own reading of the
    // headers, for feeding the search directly.
    struct Waiting
    {
        explicit Waiting(int longest = 0) : ids(pending, owed, {}, longest) {}
        Waiting(quint32 id, const DeviceICommRequestPtr& request, qint64 notBefore = 0, int longest = 0);
        Waiting(const Waiting&) = delete;
        QMap<int, DeviceICommRequestPtr> pending;
        QMap<int, qint64> owed;
        DevicePendingReplies ids;
    };

    // Where the stream's packets begin in bytes, from its first one at from on.
    static QSet<qint64> packetStarts(const QByteArray& bytes, qint64 from);

    // A case with a waiting request of id (its own id when 0; when the case has one; all of them
    // read command 0x45), the purge cutting at cut
    // bytes into the packet it cut (counted back from its end when negative), and, for the
    // cases that have them, the packet where look-alikes begin or the samples change.
    static Stream make(Case kind, quint32 id, int cut, int late = 6);
    static QString name(Case kind);
    // Whether the case has a request waiting.
    static bool hasRequest(Case kind);
};
