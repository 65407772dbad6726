#include "device/DevicePacketFraming.h"

#include "device/DeviceByteHelpers.h"

#include <algorithm>

const int DevicePacketFraming::MaxStreamPayload;
const int DevicePacketFraming::ConfirmingPackets;
const int DevicePacketFraming::FlowSpan;
const int DevicePacketFraming::HoldSpan;
const quint32 DevicePacketFraming::MaxPacketLength;
const quint8 DevicePacketFraming::TypeReply;
const quint8 DevicePacketFraming::TypeStreamShort;
const quint8 DevicePacketFraming::TypeStreamDoubled;
const quint8 DevicePacketFraming::TypeLong;

namespace {

// The bytes are let go of in steps of this at least (the buffer moves in large steps only). A
// candidate pins what is held down to a step before it, so that its own span (HoldSpan less a
// step past its end) keeps the search within HoldSpan besides it.
const qint64 DropStep = 4096;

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
    if (type == TypeReply || type == TypeLong) {
        if (ids.isReply(f.id, f.status, f.length, base + at))
            h.kind = Reply;
        else if (ids.isStream(f.id) && f.length <= quint32(MaxStreamPayload))
            h.kind = Stream;
        else
            return h;
    } else {
        h.kind = Stream;
    }
    h.size = length + qint64(f.length);
    return h;
}


DevicePacketFraming::DevicePacketFraming()
{
    clear();
}

void DevicePacketFraming::clear()
{
    m_bytes.clear();
    m_base = 0;
    m_entries.clear();
    m_letGoSpan = 0;
    m_work = 0;
    rescan();
}

void DevicePacketFraming::begin()
{
    clear();
}

void DevicePacketFraming::append(const char* data, int count)
{
    if (count > 0)
        m_bytes.append(data, count);
}

qint64 DevicePacketFraming::footprint() const
{
    return qint64(m_bytes.capacity()) + qint64(m_entries.capacity() * sizeof(Entry))
        + qint64((m_walk.starts.capacity() + m_payload.capacity() + m_path.capacity()) * sizeof(qint64))
        + qint64(m_spanners.size() * sizeof(std::pair<qint64, qint64>))
        // A node of the set: its value and three links, a colour.
        + qint64(m_open.size()) * qint64(sizeof(qint64) + 4 * sizeof(void*));
}

void DevicePacketFraming::rescan()
{
    m_entries.clear();
    m_parsed = m_base;
    m_lead = m_base;
    m_walk = Walk();
    m_walk.starts.push_back(m_lead);
    m_open.clear();
    m_payload.clear();
    m_swept = m_base;
    m_spanners = decltype(m_spanners)();
}

void DevicePacketFraming::reach(qint64 position)
{
    const qint64 count = position - m_base + 1;
    if (count > qint64(m_entries.size()))
        m_entries.resize(size_t(count));
}

void DevicePacketFraming::parse(const IIds& ids)
{
    if (end() <= m_base)
        return;
    reach(end() - 1);
    // Every header is whole but those of the last few bytes: a place past one that is not can
    // be parsed already.
    qint64 firstPending = -1;
    for (qint64 place = m_parsed; place < end(); ++place) {
        if (at(place).state != Pending)
            continue;
        const Header h = header(m_bytes, int(place - m_base), m_base, ids);
        if (h.kind == Incomplete) {
            if (firstPending < 0)
                firstPending = place;
            continue;
        }
        ++m_work;
        if (h.kind == NoPacket) {
            at(place).state = NoStart;
            at(place).dead = true;
            continue;
        }
        const bool reply = h.kind == Reply;
        const qint64 next = place + h.size;
        // Only a stream packet passes an origin on (and leads no further than its longest).
        if (!reply)
            reach(next);
        Entry& entry = at(place);
        entry.state = Linked;
        entry.size = qint32(h.size);
        entry.jump = quint32(h.size);
        entry.packets = 1;
        entry.reply = reply;
        entry.replies = reply ? 1 : 0;
        if (reply) {
            m_open.insert(place);
            continue;
        }
        // Where the earliest chain into the next place that holds no waiting reply begins, and on
        // along the chain where places after this one were parsed first.
        const qint64 from = origin(place);
        for (qint64 q = next;;) {
            Entry& after = at(q);
            if (origin(q) <= from)
                break;
            after.originBack = quint32(q - from);
            if (!parsed(q) || after.state != Linked || after.reply)
                break;
            ++m_work;
            q += after.size;
            reach(q);
        }
    }
    m_parsed = firstPending >= 0 ? firstPending : end();
}

DevicePacketFraming::Chain DevicePacketFraming::find(qint64 position)
{
    Chain chain;
    m_path.clear();
    qint64 q = position;
    while (parsed(q)) {
        const Entry& entry = at(q);
        if (entry.dead) {
            chain.dead = true;
            break;
        }
        ++m_work;
        m_path.push_back(q);
        q += entry.jump;
    }
    if (chain.dead) {
        for (qint64 p : m_path)
            at(p).dead = true;
        return chain;
    }
    // Every place on the way now leads to the frontier at once, with what lies between.
    chain.frontier = q;
    for (auto it = m_path.rbegin(); it != m_path.rend(); ++it) {
        Entry& entry = at(*it);
        chain.packets += entry.packets;
        chain.replies = qMin(2, chain.replies + entry.replies);
        entry.jump = quint32(q - *it);
        entry.packets = chain.packets;
        entry.replies = quint8(chain.replies);
        if (chain.replies >= 2)
            entry.dead = true;
    }
    return chain;
}

void DevicePacketFraming::extend(Walk& walk)
{
    while (!walk.dead) {
        const qint64 last = walk.starts.back();
        if (!parsed(last))
            break;
        const Entry& entry = at(last);
        if (entry.state != Linked || (entry.reply && ++walk.replies >= 2)) {
            walk.dead = true;
            break;
        }
        ++m_work;
        walk.starts.push_back(last + entry.size);
    }
}

DevicePacketFraming::Walk DevicePacketFraming::walkFrom(qint64 position)
{
    Walk walk;
    walk.starts.push_back(position);
    extend(walk);
    return walk;
}

qint64 DevicePacketFraming::firstAlive(qint64 position)
{
    for (qint64 place = qMax(position, m_base); place < end(); ++place) {
        ++m_work;
        if (alive(find(place)))
            return place;
    }
    return end();
}

void DevicePacketFraming::newLead()
{
    m_lead = firstAlive(m_lead + 1);
    m_walk = walkFrom(m_lead);
    // What the dead lead held for payload may be the reply.
    for (qint64 c : m_payload)
        m_open.insert(c);
    m_payload.clear();
}

void DevicePacketFraming::letGo()
{
    if (end() - m_base <= HoldSpan)
        return;
    // Down to half the span, but never past a candidate still judged (its bytes are the reply).
    qint64 keep = end() - HoldSpan / 2;
    if (!m_open.empty())
        keep = qMin(keep, *m_open.begin());
    if (keep - m_base < DropStep)
        return;
    // A living packet let go of still spans what follows it: the stream flows from nothing it
    // spans. (What read as a packet with the request waiting reads as one without it too.)
    for (qint64 place = m_base; place < keep; ++place) {
        if (at(place).state == Linked && !at(place).dead && alive(find(place)))
            m_letGoSpan = qMax(m_letGoSpan, place + at(place).size);
    }
    decltype(m_spanners) spanners;
    for (; !m_spanners.empty(); m_spanners.pop()) {
        if (m_spanners.top().second >= keep)
            spanners.push(m_spanners.top());
    }
    m_spanners.swap(spanners);
    // The lead keeps its packet that reaches into what is kept, and counts the ones before.
    std::vector<qint64>& starts = m_walk.starts;
    if (starts.size() > 1) {
        auto kept = std::upper_bound(starts.begin(), starts.end() - 1, keep);
        if (kept != starts.begin() && --kept != starts.begin()) {
            const auto count = kept - starts.begin();
            starts.erase(starts.begin(), kept);
            m_walk.droppedPackets += count;
        }
    }
    m_payload.erase(std::remove_if(m_payload.begin(), m_payload.end(), [keep](qint64 c) { return c < keep; }),
                    m_payload.end());
    dropBefore(keep);
}

void DevicePacketFraming::dropBefore(qint64 position)
{
    const qint64 count = position - m_base;
    if (count <= 0)
        return;
    m_bytes.remove(0, int(count));
    m_entries.erase(m_entries.begin(), m_entries.begin() + qMin<qint64>(count, qint64(m_entries.size())));
    m_base = position;
    m_parsed = qMax(m_parsed, m_base);
}

bool DevicePacketFraming::lands(qint64 c, qint64 position)
{
    qint64 place = c;
    while (place < position) {
        if (!parsed(place) || at(place).state != Linked)
            return false;
        ++m_work;
        place += at(place).size;
    }
    return place == position;
}

DevicePacketFraming::Verdict DevicePacketFraming::judge(qint64 c, const Walk& walk, bool quiet)
{
    ++m_work;
    const Chain chain = find(c);
    if (!alive(chain))
        return Gone;
    // Its chain has gone on for as long as the search holds anything.
    const bool spanPassed = end() - (c + at(c).size) >= HoldSpan - DropStep;
    if (quiet) {
        // A packet that is not whole by now never will be.
        if (chain.frontier != end())
            return Gone;
    } else if (chain.packets < 1 + ConfirmingPackets && !spanPassed) {
        return Waits;
    }
    const auto after = std::upper_bound(walk.starts.begin(), walk.starts.end(), c);
    if (after == walk.starts.begin())
        return Taken;
    const size_t index = size_t(after - walk.starts.begin()) - 1;
    const qint64 start = walk.starts[index];
    if (start == c)
        return Taken; // on the lead
    // Inside a packet of the lead: only a confirmed one holds payload, and only once it is whole.
    if (!walk.confirmed(index))
        return Taken;
    if (index + 1 >= walk.starts.size() || walk.starts[index + 1] > end())
        return quiet ? Gone : spanPassed ? Payload : Waits;
    return origin(c) >= start && lands(c, walk.starts[index + 1]) ? Payload : Taken;
}

qint64 DevicePacketFraming::judgeCandidates(const Walk& walk, bool quiet)
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        const qint64 c = *it;
        switch (judge(c, walk, quiet)) {
        case Taken: return c;
        case Waits: ++it; break;
        case Payload: m_payload.push_back(c); it = m_open.erase(it); break;
        case Gone: it = m_open.erase(it); break;
        }
    }
    return -1;
}

bool DevicePacketFraming::spanned(qint64 position)
{
    // A packet that ends before position spans no later place either.
    while (!m_spanners.empty()) {
        const std::pair<qint64, qint64> top = m_spanners.top();
        if (top.first > position && alive(find(top.second)))
            return true;
        m_spanners.pop();
    }
    return false;
}

qint64 DevicePacketFraming::flowStart()
{
    m_swept = qMax(m_swept, m_base);
    while (m_swept < end()) {
        // Every living chain before it passes through it: the stream's.
        if (m_swept >= FlowSpan && m_letGoSpan <= m_swept && !spanned(m_swept))
            return m_swept;
        if (!parsed(m_swept))
            return -1;
        ++m_work;
        if (at(m_swept).state == Linked && !at(m_swept).dead && alive(find(m_swept)))
            m_spanners.push({m_swept + at(m_swept).size, m_swept});
        ++m_swept;
    }
    return -1;
}

qint64 DevicePacketFraming::decide(const IIds& ids, bool quiet)
{
    parse(ids);
    extend(m_walk);
    if (m_walk.dead)
        newLead();

    if (quiet) {
        // Only the chains that end where the bytes end are alive; the lead is the earliest.
        if (ids.awaitsReply()) {
            Walk quietWalk;
            const bool same = !m_walk.dead && m_walk.starts.back() == end();
            if (!same) {
                qint64 first = qMax(m_lead, m_base);
                for (; first < end(); ++first) {
                    ++m_work;
                    const Chain chain = find(first);
                    if (alive(chain) && chain.frontier == end())
                        break;
                }
                if (first < end()) {
                    quietWalk = walkFrom(first);
                    for (qint64 c : m_payload)
                        m_open.insert(c);
                    m_payload.clear();
                }
            }
            if (same || !quietWalk.starts.empty()) {
                const qint64 taken = judgeCandidates(same ? m_walk : quietWalk, true);
                if (taken >= 0)
                    return taken;
            }
        }
        // Nothing is on its way: the next byte begins a packet.
        return end();
    }

    const qint64 start = ids.awaitsReply() ? judgeCandidates(m_walk, false) : flowStart();
    if (start < 0)
        letGo();
    return start;
}

QByteArray DevicePacketFraming::takeFrom(qint64 start)
{
    const QByteArray rest = start >= m_base ? m_bytes.mid(int(start - m_base)) : QByteArray();
    const quint64 work = m_work;
    clear();
    m_work = work;
    return rest;
}
