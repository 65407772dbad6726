#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <queue>
#include <set>
#include <utility>
#include <vector>

// Finds where the instrument's packets go on in the bytes read after a purge of a line that was
// not quiet. (After a purge of a quiet line nothing was on its way: the stream is read as ever.)
// The rest of the packet the purge cut comes first; then come the instrument's own packets, one
// after the other: the stream's chain, called T below, which begins where that rest ends, within
// CutSpan bytes of the purge (no instrument's packet is longer). Their payloads may hold any
// bytes at all: the waiting request's reply, or the same sample over and over, which reads as one
// valid header after the other. The search stands on these rules:
//
//  1. Packets. A place begins a packet only where its header is whole and valid: 0x07; 0x08
//     whose repeat matches; 0x05 or 0x0A with a stream's id (0, or a registered one); each with
//     a payload no longer than the instrument's stream packets can be (IIds::
//     longestStreamPayload). Or 0x05 or 0x0A with the id of a request written to the instrument
//     and not answered yet, begun after it was written, whatever its status and length: a late
//     reply of a request that timed out, or the waiting request's reply, a reply candidate.
//  2. Chains. A place lives while the packets from it parse one after the other up to what came.
//     A header or payload that has not come whole is still on its way, however long the line
//     pauses: only a header that is no packet ends a chain.
//  3. Early places. A place is early when it lies within CutSpan of the purge, or when the
//     packet of an early place that is no reply candidate leads to it. Every place of T is
//     early, the request's own reply among them.
//  4. A reply candidate that is not early is payload. An early one is taken once its chain has
//     gone on for ConfirmingPackets packets after it, or once the line is quiet and its chain
//     ends exactly where the bytes end; when its chain meets another reply candidate first (a
//     request is answered once) or ends in a header that is no packet, it is gone. The
//     candidate whose chain gets there first is the reply (of two at once, the first in the
//     bytes), so the verdict does not depend on how the bytes are read; one still waiting
//     holds up none.
//  5. Without a request waiting, the stream flows from the first place at least CutSpan after
//     the purge that no packet of a living place spans: every living chain passes through it,
//     T among them.
//  6. What lies more than HoldSpan bytes back is let go, but for the bytes of an early reply
//     candidate still judged.
//  7. The search itself never fails the link.
//
// What the rules guarantee, while the instrument's bytes are sound (the packet the purge cut is
// shorter than CutSpan, and no stream packet is longer than longestStreamPayload says):
//  - T lives for good, whatever pauses the line makes, so nothing the search does fails the link.
//  - Without a request, every packet that flows lies on T: none is made up. Where chains run
//    beside T for good (samples repeating with the packets' own period), or a living packet
//    spans T's for long, nothing flows until they break.
//  - With a request, its own reply R is early and on a living chain: it is never payload, and
//    it is taken once ConfirmingPackets packets of T followed it, or at the first quiet line
//    once it and the packets behind it came whole; only an early look-alike taken before it can
//    stand in its place: a whole header with the waiting id, within the first CutSpan bytes or
//    reached by a chain from there, whose chain goes on ConfirmingPackets packets (or rests at a
//    quiet line) without meeting R.
//  - It holds at most HoldSpan bytes besides the packets of early candidates (which go when the
//    request ends), and costs a fixed number of steps per byte however the bytes are read.
class DevicePacketFraming
{
public:
    // The longest payload a stream packet can have by its format.
    static const int MaxStreamPayload = 0xFFFF;
    // Packets on a candidate's chain after it before it is taken.
    static const int ConfirmingPackets = 4;
    // Longer than any packet the purge can have cut: T begins within it.
    static const int CutSpan = 2048;
    // What the search keeps of the bytes behind the newest (besides early candidates).
    static const int HoldSpan = 64 * 1024;
    // A 32-bit packet length above this is a broken stream when the framing is known.
    static const quint32 MaxPacketLength = 16u * 1024u * 1024u;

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
        // The id is the waiting request's, and at (where the header begins, counted from the
        // purge) is not before it was written.
        virtual bool isReply(quint32 id, qint64 at) const = 0;
        // The id is that of a request written to the instrument and not answered yet (the
        // waiting one too), not before it was written.
        virtual bool isOwed(quint32 id, qint64 at) const = 0;
        // Packets with this id belong to a stream.
        virtual bool isStream(quint32 id) const = 0;
        // The longest payload of the instrument's stream packets.
        virtual int longestStreamPayload() const = 0;
    };

    enum Kind {
        NoPacket,   // no packet begins here
        Incomplete, // what is there so far may begin one: its header is not whole yet
        Stream,     // a stream packet
        Owed,       // a reply of a request that does not wait for it now
        Reply       // a reply candidate: the waiting request's id
    };

    struct Header
    {
        Kind kind = NoPacket;
        // Header and payload together; valid for Stream, Owed and Reply.
        qint64 size = 0;
    };

    // The header that begins at offset at of bytes (the offset from the purge is base + at).
    static Header header(const QByteArray& bytes, int at, qint64 base, const IIds& ids);
    // The header length of a packet type; 0 for a byte that begins no packet.
    static int headerLength(quint8 type);

    DevicePacketFraming();

    // A new search after a purge: nothing read yet.
    void begin();
    // Drops everything (no search).
    void clear();
    // What was read since the purge, in order.
    void append(const char* data, int count);
    // How many bytes came since the purge, and how many of them the search holds.
    qint64 end() const { return m_byteBase + m_bytes.size(); }
    int held() const { return m_bytes.size(); }
    // The memory the search holds: the bytes and its bookkeeping.
    qint64 footprint() const;
    // The waiting request no longer waits (its reply came, it timed out or was given up): its
    // candidates are packets like the others. (A request that begins to wait needs nothing: its
    // reply cannot begin in what had come before it was written.)
    void replyNoLongerAwaited();
    // The registered streams changed: the headers held are read anew, as if the purge had been
    // where the bytes held begin.
    void rescan();
    // Looks at what came since the last call (quiet: nothing more has come for a while).
    // Returns where the stream is read from on (the reply, while one is awaited), counted from
    // the purge; -1 while undecided.
    qint64 decide(const IIds& ids, bool quiet);
    // Whether a quiet line could decide something that the last look did not: a request waits,
    // and bytes came since the last quiet look.
    bool awaitsQuiet() const { return m_awaiting && m_quietAt != end(); }
    // Ends the search at a decision: the bytes from there on.
    QByteArray takeFrom(qint64 start);

    // Elementary steps taken since begin (a header parsed, a link followed, a place looked at, a
    // packet walked): what the search costs, for its benchmark.
    quint64 work() const { return m_work; }

private:
    enum State : quint8 { Pending, NoStart, Linked };

    // A place: where a packet might begin.
    struct Entry
    {
        // Linked: along the chain, how far on the place lies that this one leads to at once
        // (never behind its next packet), shortened as chains are followed.
        quint32 jump = 0;
        // Linked: header and payload.
        quint32 size = 0;
        State state = Pending; // Pending: its header is not whole yet
        bool candidate = false;
        bool early = false;
        // Its chain ends in a header that is no packet.
        bool dead = false;
    };

    // An early candidate being judged: where its chain stands (the first place on it not
    // parsed yet) and the packets after it up to there.
    struct Judged
    {
        qint64 frontier = 0;
        int packets = 0;
    };

    qint64 entriesEnd() const { return m_entryBase + qint64(m_entries.size()); }
    Entry& at(qint64 position) { return m_entries[size_t(position - m_entryBase)]; }
    const Entry& at(qint64 position) const { return m_entries[size_t(position - m_entryBase)]; }
    // The header at position was parsed (it was whole, or began no packet).
    bool parsed(qint64 position) const
    {
        return position >= m_entryBase && position < entriesEnd() && at(position).state != Pending;
    }
    // Parses the headers that became whole.
    void parse(const IIds& ids);
    // Marks a place early, and on along its chain through what is parsed.
    void markEarly(qint64 position);
    // Whether the chain from position lives; shortens its links on the way.
    bool alive(qint64 position);
    // Walks the chains of the early candidates on as far as they are parsed: the earliest one
    // taken, or -1.
    qint64 judge();
    // Judges one candidate on: where the header that has it taken became whole, or -1 (it
    // waits; it is erased when it is gone).
    qint64 judgeOne(qint64 c, Judged& judged);
    // With the line quiet: the earliest candidate whose chain ends where the bytes end, or -1.
    qint64 judgeQuiet();
    // Without a request: where the stream flows from, or -1.
    qint64 flowStart();
    // Whether a packet of a living place spans position (begins before it, ends after it).
    bool spanned(qint64 position);
    // Lets go of what lies more than HoldSpan back.
    void letGo();
    void forgetJudged();

    QByteArray m_bytes;
    // How many bytes after the purge m_bytes[0] came; m_entries[i] belongs to m_entryBase + i, up
    // to where the bytes end. The bytes may reach further back than the places, for an early
    // candidate's.
    qint64 m_byteBase = 0;
    qint64 m_entryBase = 0;
    std::vector<Entry> m_entries;
    // Where the early places begin (the purge, or where the search began anew).
    qint64 m_origin = 0;
    // Places before this are parsed; of those after it, only the last few bytes' may not be.
    qint64 m_parsed = 0;
    // Places the packet of an early place leads to that lie beyond the places held yet.
    std::set<qint64> m_earlyAhead;
    // Every reply candidate parsed; the early ones being judged, and by where their chain stands.
    std::vector<qint64> m_candidates;
    std::map<qint64, Judged> m_judged;
    std::set<std::pair<qint64, qint64>> m_byFrontier;
    // Without a request: the places before m_swept were looked at; the living ones among them
    // whose packet reaches past m_swept, by where it ends (the latest first); how far the
    // packets of the living places let go reach.
    qint64 m_swept = 0;
    std::priority_queue<std::pair<qint64, qint64>> m_spanners;
    qint64 m_letGoSpan = 0;
    // Where the bytes ended at the last quiet look (-1: none since), and whether a request waited
    // at the last look.
    qint64 m_quietAt = -1;
    bool m_awaiting = false;
    std::vector<qint64> m_path;
    quint64 m_work = 0;
};
