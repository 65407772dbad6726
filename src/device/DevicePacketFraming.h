#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <queue>
#include <set>
#include <utility>
#include <vector>

// Finds where the instrument's packets go on in the bytes read after a purge of a line that was
// not quiet. (After a purge of a quiet line nothing was on its way: the stream is read as ever.)
// The rest of a packet cut by the purge comes first, and an instrument that still streams goes
// on with its packets, whose payloads may hold any bytes at all: the waiting request's reply, or
// the same sample over and over, which reads as one valid header after the other. The search
// stands on these rules; the stream's framing is called T below.
//
//  1. Packets. A place begins a packet only where its header is whole and valid: a known type; a
//     doubled header whose repeat matches; a 0x05 or 0x0A header that carries a registered
//     stream's id, or the waiting request's id with a status and a length that request's reply
//     can have (DevicePendingReplies) and that begins after the request was written. A stream
//     packet's payload is at most MaxStreamPayload bytes (a 16-bit length: no family streams
//     longer ones); a header that claims more begins no packet.
//  2. Chains. A place is alive while the packets from it parse one after another up to what came
//     and hold the waiting reply at most once: a request is answered once. T is always alive.
//  3. The lead is the chain from the earliest living place. A packet of it is confirmed once it
//     is whole and ConfirmingPackets whole packets come before it on the lead. Nothing else
//     confirms a packet: a header's own repeat vouches for nothing against a reply.
//  4. A reply candidate (a living place that holds the waiting reply) is judged only once its
//     chain has gone on for ConfirmingPackets packets after it (or as far as the search holds
//     anything, HoldSpan), and, inside a packet of the lead that has enough whole packets before
//     it to be confirmed, once that packet is whole (one longer than the search holds keeps it as
//     payload). Within that span the request's own reply, were it still to come on the
//     candidate's chain, kills the candidate (rule 2).
//  5. A candidate is payload when it lies inside a confirmed packet of the lead, its chain lands
//     exactly where that packet ends, and no chain into it began before that packet (it
//     contradicts nothing the lead holds). Otherwise it is the reply: a whole reply of the
//     waiting id outweighs a stream packet's header. Candidates are judged one by one, the
//     earliest one taken wins, and one that has to wait holds up none behind it. A verdict of
//     payload stands while the lead that gave it lives.
//  6. A quiet line ends the search: a packet that is not whole by then never will be, so only
//     the chains that end exactly where the bytes end are alive; a candidate among them is judged
//     at once (against the lead among them). When none is taken, what came goes, and the next
//     byte begins a packet.
//  7. Without a request waiting, the stream flows from the first place, at least FlowSpan bytes
//     after the purge, that no packet of a living chain spans: every living chain passes through
//     it, T among them.
//  8. What lies more than HoldSpan bytes back is let go, but for a candidate still judged. The
//     lead goes on from its first packet held; its confirmations stay.
//  9. The search itself never fails the link; when every place has died (the bytes are no
//     stream), it goes on from the next byte.
//
// What the rules guarantee, while the instrument's bytes are sound (T alive):
//  - Without a request, every packet that flows lies on T, as long as the packet the purge cut
//    is shorter than FlowSpan (every family's are): none is made up, and reading on from there
//    never fails the link. Where chains run side by side for good (samples repeating with the
//    packets' own period), nothing flows until one of them breaks.
//  - With a request, its own reply R is taken, and only once ConfirmingPackets packets followed
//    it or the line went quiet, except where the bytes cannot tell: (a) a whole look-alike of R
//    on a living chain, not payload by rule 5, that the request's own reply does not follow on
//    its chain within ConfirmingPackets packets, is taken in R's place; (b) R is payload by
//    rule 5 only when more than ConfirmingPackets false packets chain inside the rest of the cut
//    packet, the last one spanning both the cut and R and ending where R's chain goes.
//  - It holds at most HoldSpan bytes more than the candidate it judges (bookkeeping in
//    proportion), and costs a small, fixed number of steps per byte.
class DevicePacketFraming
{
public:
    // The longest payload of a stream packet.
    static const int MaxStreamPayload = 0xFFFF;
    // Whole packets on the lead before a packet they confirm, and packets on a candidate's chain
    // after it before it is judged.
    static const int ConfirmingPackets = 4;
    // Without a request waiting: the stream flows from no place before this (longer than any
    // packet the purge can have cut).
    static const int FlowSpan = 2048;
    // What the search keeps of the bytes behind the newest (besides a candidate it judges).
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
        Stream,     // a stream packet
        Reply       // a waiting request's reply
    };

    struct Header
    {
        Kind kind = NoPacket;
        // Header and payload together; valid for Stream and Reply.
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
    qint64 end() const { return m_base + m_bytes.size(); }
    int held() const { return m_bytes.size(); }
    // The memory the search holds: the bytes and its bookkeeping.
    qint64 footprint() const;
    // The headers read so far may mean something else now: a request no longer waits, or the
    // registered streams changed. (A request that begins to wait needs nothing: its reply
    // cannot begin in what had come before it was written.)
    void rescan();
    // Looks at what came since the last call (quiet: nothing more has come for a while, which
    // always decides). Returns where the stream is read from on (the reply, while one is awaited),
    // counted from the purge: end() when nothing of what came is kept (a quiet line); -1 while
    // undecided.
    qint64 decide(const IIds& ids, bool quiet);
    // Ends the search at a decision: the bytes from there on.
    QByteArray takeFrom(qint64 start);

    // Elementary steps taken since begin (a header parsed, a link followed, a place looked at, a
    // packet walked): what the search costs, for its benchmark.
    quint64 work() const { return m_work; }

private:
    enum State : quint8 { Pending, NoStart, Linked };

    // A place: where a packet might begin. Offsets are relative to the place itself.
    struct Entry
    {
        // Linked: along the chain, the place this one leads to at once (never behind its next
        // packet), shortened as chains are followed; with the packets and waiting replies from
        // here to there (the replies counted up to 2).
        quint32 jump = 0;
        qint32 packets = 0;
        // Where the earliest chain into this place that holds no waiting reply before it begins,
        // counted back (0: none but itself).
        quint32 originBack = 0;
        // Linked: header and payload.
        qint32 size = 0;
        State state = Pending; // Pending: its header is not whole yet (or its bytes not come)
        quint8 replies = 0;
        bool reply = false;
        // Its chain is dead (a place that begins no packet on it, or two waiting replies).
        bool dead = false;
    };

    // Where a place's chain stands.
    struct Chain
    {
        bool dead = false;
        // The first place on it whose header is not parsed yet.
        qint64 frontier = 0;
        // Packets from the place to the frontier, and the waiting replies among them (up to 2).
        int packets = 0;
        int replies = 0;
    };

    // A chain as walked: its packet starts from its first place held, the last one the frontier.
    struct Walk
    {
        std::vector<qint64> starts;
        // Whole packets of it that were let go in front of starts.
        qint64 droppedPackets = 0;
        int replies = 0;
        bool dead = false;
        // Whether the packet that begins at starts[index] is confirmed.
        bool confirmed(size_t index) const { return droppedPackets + qint64(index) >= ConfirmingPackets; }
    };

    enum Verdict { Taken, Waits, Gone, Payload };

    Entry& at(qint64 position) { return m_entries[size_t(position - m_base)]; }
    const Entry& at(qint64 position) const { return m_entries[size_t(position - m_base)]; }
    // The header at position was parsed (it was whole, or began no packet).
    bool parsed(qint64 position) const
    {
        return position >= m_base && position < end() && position - m_base < qint64(m_entries.size())
            && at(position).state != Pending;
    }
    qint64 origin(qint64 position) const { return position - qint64(at(position).originBack); }
    // The entries reach position.
    void reach(qint64 position);
    // Parses the headers that became whole.
    void parse(const IIds& ids);
    // Where the chain from position stands; shortens its links on the way.
    Chain find(qint64 position);
    bool alive(const Chain& chain) const { return !chain.dead && chain.replies < 2; }
    // Extends a walk as far as the parsed headers go.
    void extend(Walk& walk);
    Walk walkFrom(qint64 position);
    // The earliest living place from position on, or end() when none.
    qint64 firstAlive(qint64 position);
    // The lead died: the next one.
    void newLead();
    // Lets go of what lies more than HoldSpan back.
    void letGo();
    void dropBefore(qint64 position);
    // The reply candidate at c under the lead walk.
    Verdict judge(qint64 c, const Walk& walk, bool quiet);
    // Whether the chain from c lands exactly on position.
    bool lands(qint64 c, qint64 position);
    // With a request waiting: the earliest candidate taken, or -1.
    qint64 judgeCandidates(const Walk& walk, bool quiet);
    // Without one: where the stream flows from, or -1.
    qint64 flowStart();
    // Whether a packet of a living chain spans position (begins before it, ends after it).
    bool spanned(qint64 position);

    QByteArray m_bytes;
    // How many bytes after the purge m_bytes[0] came; m_entries[i] belongs to m_base + i, up to
    // the furthest place a packet leads to.
    qint64 m_base = 0;
    std::vector<Entry> m_entries;
    // Places before this are parsed; of those after it, only the last few bytes' may not be.
    qint64 m_parsed = 0;
    // The lead: its first place and its walk.
    qint64 m_lead = 0;
    Walk m_walk;
    // Reply candidates to judge, and those the lead holds for payload.
    std::set<qint64> m_open;
    std::vector<qint64> m_payload;
    // Without a request: the places before m_swept were looked at; the living ones among them
    // whose packet reaches past m_swept, by where it ends (the latest first); how far the
    // packets of the living places let go reach.
    qint64 m_swept = 0;
    std::priority_queue<std::pair<qint64, qint64>> m_spanners;
    qint64 m_letGoSpan = 0;
    std::vector<qint64> m_path;
    quint64 m_work = 0;
};
