#pragma once

#include <QByteArray>
#include <QtGlobal>

// Finds where the instrument's packets begin again in the bytes read after a purge. A purge on
// a serial line cannot drop what is still on its way: the rest of a packet cut by it comes
// first, and an instrument that streams goes on with its packets, whose payloads may hold any
// bytes at all (a reply's type and a waiting request's id among them). So a place counts as
// the start of a packet only where the packets that follow it parse one after another to the
// end of what was read (the chain from there is consistent): each header valid (a known type;
// a doubled header whose repeat matches; a reply that carries a waiting request's id with a
// status and a length that request's reply can have, and that begins after the request was
// written; a packet of a registered stream), each packet's length leading exactly to the next
// header. The earliest such place is where the stream's framing goes on.
//
// The first packets of that chain may still be a false start in the rest of a cut packet that
// happens to parse (a short stream header is a type byte and a length). A packet on the chain
// is confirmed once ConfirmingPackets came before it, from a header that vouches for itself on
// (a doubled header's repeat, a reply), or from the first byte after a purge of a quiet line
// (nothing was on its way then). What lies inside a confirmed packet is payload and never
// counts; inside a packet not confirmed yet, a reply consistent to the end is taken, since a
// false start may have jumped over it.
//
// While a request waits for its reply, the reply counts where it came whole and the framing
// goes on right after it: the next header is whole and valid, or nothing more came while the
// line stayed quiet. Once the chain holds ConfirmingPackets confirmed packets and the next
// header, the framing holds without it: the stream is read from the first confirmed packet on,
// and the reply found among its packets. Without a request waiting, the stream flows again from
// the chain's start once a packet on it is confirmed and the next header came, or once the line
// stayed quiet behind its last whole packet.
class DevicePacketFraming
{
public:
    // A 32-bit packet length above this begins no packet: no instrument sends packets anywhere
    // near this size.
    static const quint32 MaxPacketLength = 16u * 1024u * 1024u;
    // Packets on a chain before one that is confirmed by them.
    static const int ConfirmingPackets = 4;

    // The packet types, by their first byte (TypeReply also begins every request frame).
    static const quint8 TypeReply = 0x05;
    static const quint8 TypeStreamShort = 0x07;
    static const quint8 TypeStreamDoubled = 0x08;
    static const quint8 TypeLong = 0x0A;

    // The fields of a whole header (headerLength of its type byte, from at): the id and status of
    // a reply or long packet (0 for a stream packet), the payload's length, and whether a doubled
    // header repeats its first four bytes.
    struct Fields
    {
        quint32 id = 0;
        quint8 status = 0;
        quint32 length = 0;
        bool repeated = true;
    };
    static Fields fields(const QByteArray& bytes, int at);

    // What the ids of the headers mean now.
    class IIds
    {
    public:
        virtual ~IIds() {}
        // A request waits for a reply.
        virtual bool awaitsReply() const = 0;
        // The header is the reply of a waiting request: its id, a status that request's reply
        // can carry and a length that fits it, not before the request was written (at: where
        // the header begins, counted from the purge).
        virtual bool isReply(quint32 id, quint8 status, quint32 length, qint64 at) const = 0;
        // Packets with this id belong to a registered stream.
        virtual bool isStream(quint32 id) const = 0;
    };

    enum Kind {
        NoPacket,   // no packet begins here
        Incomplete, // what is there so far may begin one: its header is not whole yet
        Stream,     // a stream packet (or a reply nobody waits for in a stream's id)
        Reply       // a waiting request's reply
    };

    struct Header
    {
        Kind kind = NoPacket;
        // Header and payload together; valid for Stream and Reply.
        qint64 size = 0;
        // The header vouches for itself beyond its type byte: a doubled header's repeat, or a
        // reply's id, status and length.
        bool anchored = false;
    };

    // The header that begins at offset at of bytes (the offset from the purge is base + at).
    static Header header(const QByteArray& bytes, int at, qint64 base, const IIds& ids);
    // The header length of a packet type; 0 for a byte that begins no packet.
    static int headerLength(quint8 type);

    struct Decision
    {
        // The bytes before this offset begin nothing that could become consistent: they go.
        int drop = 0;
        // Where the stream's packets are read from on (a reply while one is awaited); -1 while
        // undecided.
        int start = -1;
        // The decision waits for the line to stay quiet (nothing more arriving).
        bool waitsForQuiet = false;
    };

    // bytes: what was read since the purge and not dropped, base: how many bytes after the
    // purge its first one is; quiet: nothing more has come for a while; cleanStart: the line was
    // quiet when it was purged, so the first byte after the purge begins a packet.
    static Decision search(const QByteArray& bytes, qint64 base, const IIds& ids, bool quiet, bool cleanStart);
};
