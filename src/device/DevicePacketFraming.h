#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <set>
#include <unordered_map>
#include <vector>

// Finds where the instrument's packets begin again in the bytes read after a purge. A purge on
// a serial line cannot drop what is still on its way: the rest of a packet cut by it comes
// first, and an instrument that streams goes on with its packets, whose payloads may hold any
// bytes at all (a reply's type and a waiting request's id among them, or the same sample over
// and over, which reads as one valid header after the other). So a place counts as the start
// of a packet only while the packets that follow it parse one after another to the end of what
// came (its chain is alive): each header valid (a known type; a doubled header whose repeat
// matches; a reply that carries a waiting request's id with a status and a length that
// request's reply can have, and that begins after the request was written; a packet of a
// registered stream), each packet's length leading exactly to the next header. A chain that
// meets a header that is no packet is dead, and so is every place whose chain leads into it.
//
// The lead is the chain from the earliest place still alive: the stream's framing, as far as
// the bytes tell. Its packets are judged by whole packets only: a packet is confirmed once it
// came whole and the header after it parsed, and then only when ConfirmingPackets such packets
// came before it on the lead, or one of them (or it) vouches for itself beyond its type byte
// (a reply's id, status and length; a doubled header's repeat, unless the bytes after it repeat
// it once more, as samples that stay the same do), or the lead begins with the first byte after
// a purge of a quiet line (nothing was on its way).
//
// While a request waits, each reply candidate on a living chain is judged once it came whole
// and the framing goes on right after it (the next header parsed, or nothing more came while
// the line stayed quiet). It is taken on the lead, or inside a packet of the lead that is not
// confirmed (a false start may have jumped over it). Inside a confirmed packet it is payload
// when its chain ends where that packet ends and no chain into it began before that packet;
// otherwise two chains compete, each jumping over the other's packet, and the reply is taken
// once its chain meets the lead's (a reply's id, status and length are seldom what payload
// bytes read), or when the lead dies. A lead that dies (a false start that ran for a while and
// broke) is replaced by the next living chain and every candidate it refused is judged again:
// the search goes on, and never fails the link while the real framing can still be found.
// Nothing is taken for the stream while a reply is awaited (what streams before it is
// nobody's). Without a request waiting, the stream flows again from the lead once its first
// packet is confirmed after a purge of a quiet line, once the line stayed quiet right behind a
// whole packet of a chain, or once the lead's whole packets span FlowSpan bytes and every chain
// still alive has met it.
//
// Each byte costs a small, fixed number of steps however long the search runs: the chains are
// followed along shared, shortened links (union-find), the lead is walked once, and what is
// settled (a lead alive for SettleSpan bytes) or dead is let go.
class DevicePacketFraming
{
public:
    // A 32-bit packet length above this begins no packet: no instrument sends packets anywhere
    // near this size.
    static const quint32 MaxPacketLength = 16u * 1024u * 1024u;
    // Whole packets on the lead before one that they confirm.
    static const int ConfirmingPackets = 4;
    // Without a request waiting: how many bytes of whole packets the lead spans before the
    // stream flows from it (a false start in a payload of repeating samples breaks where its
    // packet ends, well within this).
    static const int FlowSpan = 2048;
    // A lead alive for this many bytes is the framing: what lies further back is let go.
    static const int SettleSpan = 64 * 1024;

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
        // Where the stream's packets are read from on (a reply while one is awaited), counted
        // from the purge; -1 while undecided.
        qint64 start = -1;
        // The decision waits for the line to stay quiet (nothing more arriving).
        bool waitsForQuiet = false;
    };

    DevicePacketFraming();

    // A new search after a purge: nothing read yet. cleanStart: the line was quiet when it was
    // purged, so the first byte after the purge begins a packet.
    void begin(bool cleanStart);
    // Drops everything (no search).
    void clear();
    // What was read since the purge, in order.
    void append(const char* data, int count);
    // How many bytes came since the purge, and how many of them the search still holds.
    qint64 end() const { return m_base + m_bytes.size(); }
    int held() const { return m_bytes.size(); }
    // The headers read so far may mean something else now: a request no longer waits, or the
    // registered streams changed. (A request that begins to wait needs nothing: its reply
    // cannot begin in what had come before it was written.)
    void rescan();
    // Looks at what came since the last call. quiet: nothing more has come for a while.
    Decision decide(const IIds& ids, bool quiet);
    // Ends the search at a decision's start: the bytes from there on.
    QByteArray takeFrom(qint64 start);

    // Elementary steps taken since begin (a header parsed, a link followed, a place walked or
    // looked at): what the search costs, for its benchmark.
    quint64 work() const { return m_work; }

private:
    enum State : quint8 { Pending, Dead, Linked };

    struct Entry
    {
        State state = Pending; // Pending: its header is not whole yet
        bool anchored = false;
        bool reply = false;
        // Where the earliest chain into this place begins (the place itself when none leads
        // here).
        qint64 origin = 0;
        // Linked: where the next packet begins; and a shortcut along the chain (never behind
        // next), shortened as chains are followed.
        qint64 next = 0;
        qint64 jump = 0;
    };

    // The lead as walked: the packet starts of the chain from its first place, the last one
    // the chain's frontier (a header not whole yet, or not come yet).
    struct Walk
    {
        std::vector<qint64> starts;
        // The index of the first confirmed packet; -1 while none is.
        int confirmedFrom = -1;
        // Every packet on it is the stream's: it begins with the first byte after a quiet
        // purge, or it was settled.
        bool sure = false;
        // The bytes end right behind its last packet, on a quiet line: that packet is good too.
        bool quietEnd = false;
        // How many packets are good: whole, with the header after them whole (the first ones).
        int good() const { return int(starts.size()) - (quietEnd ? 1 : 2); }
        bool confirmed(int index) const;
    };

    Entry& at(qint64 position) { return m_entries[size_t(position - m_base)]; }
    // The header at position was parsed (it was whole, or began no packet).
    bool parsed(qint64 position) const
    {
        return position < end() && m_entries[size_t(position - m_base)].state != Pending;
    }
    // Parses the headers that became whole.
    void parse(const IIds& ids);
    // The frontier of the chain from position (a place not parsed yet), or -1 when it is dead.
    // Shortens the links on the way.
    qint64 find(qint64 position);
    // Extends a walk as far as the parsed headers go, and its confirmation.
    void extend(Walk& walk);
    // The lead's first place moved: a new walk, and the candidates it refused are looked at
    // again.
    void newLead();
    // Puts the refused and contested candidates back among the open ones, to be judged again.
    void reopenJudged();
    // Lets go of the bytes and places before position.
    void dropBefore(qint64 position);
    enum Verdict { Taken, Undecided, Gone, Refused, Contested };
    // The reply candidate at r under walk.
    Verdict judge(qint64 r, const Walk& walk, bool quiet, bool* waitsForQuiet);
    // Whether every living place from the lead on leads where the lead leads.
    bool allAgree();
    // The chain from the earliest place whose packets end exactly where the bytes end.
    bool quietLead(Walk* walk);

    QByteArray m_bytes;
    // How many bytes after the purge m_bytes[0] came; m_entries[i] belongs to m_base + i.
    qint64 m_base = 0;
    std::vector<Entry> m_entries;
    // Where the earliest chain into a place not parsed yet begins (Entry::origin).
    std::unordered_map<qint64, qint64> m_into;
    // Places before this are parsed (their header was whole, or began no packet); of those
    // after it, only the last few bytes' may not be.
    qint64 m_parsed = 0;
    // The lead's first place.
    qint64 m_lead = 0;
    Walk m_walk;
    bool m_cleanStart = false;
    // Reply candidates to judge; those the lead refused (judged again when it dies); and those
    // inside a confirmed packet of the lead whose chain does not end with that packet (taken
    // once their chain meets the lead's, judged again when the lead dies).
    std::set<qint64> m_open;
    std::vector<qint64> m_refused;
    std::vector<qint64> m_contested;
    // Without a request: the places from the lead up to here are known to lead where the lead
    // leads (or nowhere).
    qint64 m_agreedUpTo = 0;
    // The quiet judgement made at this end (it holds until more bytes come).
    qint64 m_quietJudgedAt = -1;
    quint64 m_work = 0;
};
