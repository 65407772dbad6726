#include "device/DevicePacketFraming.h"

#include "device/DeviceByteHelpers.h"

#include <algorithm>

const quint8 DevicePacketFraming::TypeReply;
const quint8 DevicePacketFraming::TypeStreamShort;
const quint8 DevicePacketFraming::TypeStreamDoubled;
const quint8 DevicePacketFraming::TypeLong;
const int DevicePacketFraming::ConfirmingPackets;
const int DevicePacketFraming::FlowSpan;
const int DevicePacketFraming::SettleSpan;

namespace {

// Bytes let go of at once, at least: the buffer is moved in large steps only.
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
    if (f.length > MaxPacketLength)
        return h;
    h.size = length + qint64(f.length);
    switch (type) {
    case TypeStreamShort: h.kind = Stream; return h;
    case TypeStreamDoubled: {
        h.kind = Stream;
        // Its repeat vouches for it, unless the bytes after it repeat it once more: samples that
        // stay the same read as such headers one after the other.
        bool periodic = available >= length + 4;
        for (int i = 0; periodic && i < 4; ++i)
            periodic = bytes.at(at + length + i) == bytes.at(at + i);
        h.anchored = !periodic;
        return h;
    }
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


bool DevicePacketFraming::Walk::confirmed(int index) const
{
    const int frontier = int(starts.size()) - 1;
    if (index < 0 || index >= frontier)
        return false;
    if (sure)
        return true;
    return confirmedFrom >= 0 && index >= confirmedFrom && index < good();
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
    m_into.clear();
    m_parsed = 0;
    m_lead = 0;
    m_walk = Walk();
    m_walk.starts.push_back(0);
    m_cleanStart = false;
    m_open.clear();
    m_refused.clear();
    m_contested.clear();
    m_agreedUpTo = 0;
    m_quietJudgedAt = -1;
    m_work = 0;
}

void DevicePacketFraming::begin(bool cleanStart)
{
    clear();
    m_cleanStart = cleanStart;
    m_walk.sure = cleanStart;
}

void DevicePacketFraming::append(const char* data, int count)
{
    if (count > 0)
        m_bytes.append(data, count);
}

void DevicePacketFraming::rescan()
{
    m_entries.clear();
    m_into.clear();
    m_parsed = m_base;
    m_lead = m_base;
    m_open.clear();
    m_refused.clear();
    m_contested.clear();
    m_agreedUpTo = m_lead;
    m_quietJudgedAt = -1;
    m_walk = Walk();
    m_walk.starts.push_back(m_lead);
    m_walk.sure = m_cleanStart && m_lead == 0;
}

void DevicePacketFraming::parse(const IIds& ids)
{
    const bool awaiting = ids.awaitsReply();
    for (qint64 place = m_base + qint64(m_entries.size()); place < end(); ++place) {
        m_entries.emplace_back();
        m_entries.back().origin = place;
    }
    // Every header is whole but those of the last few bytes: a place past one that is not can
    // be parsed already.
    qint64 firstPending = -1;
    for (qint64 place = m_parsed; place < end(); ++place) {
        Entry& entry = at(place);
        if (entry.state != Pending)
            continue;
        const Header h = header(m_bytes, int(place - m_base), m_base, ids);
        if (h.kind == Incomplete) {
            if (firstPending < 0)
                firstPending = place;
            continue;
        }
        ++m_work;
        const auto into = m_into.find(place);
        if (into != m_into.end()) {
            entry.origin = qMin(entry.origin, into->second);
            m_into.erase(into);
        }
        if (h.kind == NoPacket) {
            entry.state = Dead;
            continue;
        }
        entry.state = Linked;
        entry.anchored = h.anchored;
        entry.reply = h.kind == Reply;
        entry.next = entry.jump = place + h.size;
        if (entry.reply && awaiting)
            m_open.insert(place);
        // Where the earliest chain into the next place begins (and on along the chain, where
        // places after this one were parsed first).
        const qint64 origin = entry.origin;
        for (qint64 next = entry.next;;) {
            if (next >= end()) {
                const auto into = m_into.emplace(next, origin);
                if (!into.second)
                    into.first->second = qMin(into.first->second, origin);
                break;
            }
            Entry& after = at(next);
            if (after.origin <= origin)
                break;
            after.origin = origin;
            if (after.state != Linked)
                break;
            ++m_work;
            next = after.next;
        }
    }
    m_parsed = firstPending >= 0 ? firstPending : end();
}

qint64 DevicePacketFraming::find(qint64 position)
{
    qint64 frontier = position;
    while (parsed(frontier)) {
        ++m_work;
        const Entry& entry = at(frontier);
        if (entry.state == Dead)
            break;
        frontier = entry.jump;
    }
    const bool dead = parsed(frontier);
    // Every place on the way now leads there at once (to the dead place, for a dead chain).
    for (qint64 place = position; place != frontier && parsed(place);) {
        Entry& entry = at(place);
        if (entry.state == Dead)
            break;
        const qint64 further = entry.jump;
        entry.jump = frontier;
        place = further;
    }
    return dead ? -1 : frontier;
}

void DevicePacketFraming::extend(Walk& walk)
{
    for (;;) {
        const qint64 last = walk.starts.back();
        if (!parsed(last) || at(last).state != Linked)
            break;
        ++m_work;
        walk.starts.push_back(at(last).next);
    }
    // A packet confirms (itself and what follows) once it is good: whole, and the header after
    // it parsed. Good packets are the first ones on the walk, so the first good packet that is
    // anchored, or the one after ConfirmingPackets good ones, is where confirmation begins.
    if (walk.confirmedFrom >= 0)
        return;
    const int good = walk.good();
    for (int i = 0; i < good; ++i) {
        if (i >= ConfirmingPackets || at(walk.starts[size_t(i)]).anchored) {
            walk.confirmedFrom = i;
            break;
        }
    }
}

void DevicePacketFraming::newLead()
{
    m_walk = Walk();
    m_walk.starts.push_back(m_lead);
    m_walk.sure = m_cleanStart && m_lead == 0;
    extend(m_walk);
    // The candidates the dead lead refused may stand now.
    reopenJudged();
    m_agreedUpTo = m_lead;
    m_open.erase(m_open.begin(), m_open.lower_bound(m_lead));
    if (m_lead - m_base >= DropStep && m_lead - m_base >= m_bytes.size() / 2)
        dropBefore(m_lead);
}

void DevicePacketFraming::reopenJudged()
{
    for (qint64 r : m_refused)
        m_open.insert(r);
    for (qint64 r : m_contested)
        m_open.insert(r);
    m_refused.clear();
    m_contested.clear();
}

void DevicePacketFraming::dropBefore(qint64 position)
{
    const qint64 count = position - m_base;
    if (count <= 0)
        return;
    m_bytes.remove(0, int(count));
    const qint64 entries = qMin<qint64>(count, qint64(m_entries.size()));
    m_entries.erase(m_entries.begin(), m_entries.begin() + entries);
    m_base = position;
    if (m_parsed < m_base)
        m_parsed = m_base;
}

DevicePacketFraming::Verdict DevicePacketFraming::judge(qint64 r, const Walk& walk, bool quiet, bool* waitsForQuiet)
{
    ++m_work;
    if (find(r) < 0)
        return Gone;
    const qint64 packetEnd = at(r).next;
    // It came whole, and the framing goes on right after it: the next header parsed (valid,
    // since the chain lives), or the line stayed quiet right behind it.
    if (!parsed(packetEnd) && !(quiet && packetEnd == end())) {
        if (packetEnd == end())
            *waitsForQuiet = true;
        return Undecided;
    }
    const auto after = std::upper_bound(walk.starts.begin(), walk.starts.end(), r);
    if (after == walk.starts.begin())
        return Taken;
    const int index = int(after - walk.starts.begin()) - 1;
    if (walk.starts[size_t(index)] == r || !walk.confirmed(index))
        return Taken; // on the lead; or inside a packet a false start may have made up
    // Inside a confirmed packet of a lead that is the stream's for sure: payload.
    if (walk.sure)
        return Refused;
    // Inside a confirmed packet. When the candidate's chain ends exactly where that packet ends,
    // the two agree from there: it is that packet's payload, unless a chain into the candidate
    // began before that packet did (then two chains compete, each jumping over the other's
    // packet start, and the reply stands: payload bytes seldom read as a waiting request's id,
    // status and length). Otherwise the two part, and the one that dies was the false one.
    const qint64 packetStart = walk.starts[size_t(index)];
    if (at(r).origin < packetStart)
        return Contested;
    const qint64 packetAfter = walk.starts[size_t(index) + 1];
    qint64 place = r;
    while (place < packetAfter && parsed(place) && at(place).state == Linked) {
        ++m_work;
        place = at(place).next;
    }
    return place == packetAfter ? Refused : Contested;
}

bool DevicePacketFraming::allAgree()
{
    const qint64 frontier = find(m_lead);
    for (; m_agreedUpTo < m_parsed; ++m_agreedUpTo) {
        const qint64 leads = find(m_agreedUpTo);
        if (leads >= 0 && leads != frontier)
            return false;
    }
    return true;
}

bool DevicePacketFraming::quietLead(Walk* walk)
{
    const qint64 n = end();
    for (qint64 place = m_lead; place < n; ++place) {
        ++m_work;
        if (find(place) != n)
            continue;
        *walk = Walk();
        walk->starts.push_back(place);
        walk->sure = place == m_lead && m_walk.sure;
        walk->quietEnd = true;
        extend(*walk);
        return true;
    }
    return false;
}

DevicePacketFraming::Decision DevicePacketFraming::decide(const IIds& ids, bool quiet)
{
    Decision decision;
    parse(ids);

    // The lead: the chain from the earliest place still alive (a place not parsed yet is).
    qint64 lead = m_lead;
    while (lead < end() && find(lead) < 0)
        ++lead;
    if (lead != m_lead) {
        m_lead = lead;
        newLead();
    } else {
        extend(m_walk);
    }

    // A lead alive this long is the framing: what lies further back goes, and everything on it
    // is the stream's from then on.
    if (end() - m_lead > SettleSpan && m_walk.good() > ConfirmingPackets) {
        const qint64 keepFrom = end() - SettleSpan / 2;
        const auto it = std::upper_bound(m_walk.starts.begin(), m_walk.starts.begin() + m_walk.good(), keepFrom);
        const int index = int(it - m_walk.starts.begin()) - 1;
        if (index > 0) {
            m_walk.starts.erase(m_walk.starts.begin(), m_walk.starts.begin() + index);
            m_walk.sure = true;
            m_lead = m_walk.starts.front();
            m_open.erase(m_open.begin(), m_open.lower_bound(m_lead));
            const auto before = [this](qint64 r) { return r < m_lead; };
            m_refused.erase(std::remove_if(m_refused.begin(), m_refused.end(), before), m_refused.end());
            m_contested.erase(std::remove_if(m_contested.begin(), m_contested.end(), before), m_contested.end());
            m_agreedUpTo = qMax(m_agreedUpTo, m_lead);
            dropBefore(m_lead);
        }
    }

    const bool judgedQuiet = quiet && m_quietJudgedAt == end();
    Walk quietWalk;
    const bool quietChain = quiet && !judgedQuiet && quietLead(&quietWalk);
    if (quiet)
        m_quietJudgedAt = end();

    if (ids.awaitsReply()) {
        const bool quietJudgement = quietChain && quietWalk.starts.front() != m_lead;
        if (quietJudgement) {
            // What the lead refused is judged again under the quiet chain.
            reopenJudged();
        }
        // A contested candidate whose chain met the lead's: both agree from there, and of the
        // two the lead's covering packet is the one that was made up (a reply's id, status and
        // length are seldom what payload bytes read).
        const qint64 frontier = find(m_lead);
        for (auto it = m_contested.begin(); it != m_contested.end();) {
            const qint64 leads = find(*it);
            if (leads < 0) {
                it = m_contested.erase(it);
            } else if (leads == frontier) {
                decision.start = *it;
                return decision;
            } else {
                ++it;
            }
        }
        for (auto it = m_open.begin(); it != m_open.end();) {
            const qint64 r = *it;
            Verdict verdict = judge(r, m_walk, quiet, &decision.waitsForQuiet);
            // Under a quiet line the lead is the chain that ends where the bytes end: a packet
            // that is not whole by now never will be. What the lead refused may stand there.
            if ((verdict == Refused || verdict == Contested) && quietJudgement && r >= quietWalk.starts.front())
                verdict = judge(r, quietWalk, quiet, &decision.waitsForQuiet);
            if (verdict == Taken) {
                decision.start = r;
                decision.waitsForQuiet = false;
                return decision;
            }
            if (verdict == Undecided)
                break;
            if (verdict == Refused)
                m_refused.push_back(r);
            else if (verdict == Contested)
                m_contested.push_back(r);
            it = m_open.erase(it);
        }
    } else {
        const Walk& walk = m_walk;
        const int good = walk.good();
        if (walk.sure && good >= 1) {
            decision.start = m_lead;
        } else if (good >= ConfirmingPackets && walk.starts[size_t(good)] - walk.starts.front() >= FlowSpan
                   && allAgree()) {
            // Every chain still alive has met the lead: whichever of them is the stream's, it
            // reads on from the lead.
            decision.start = m_lead;
        } else if (quietChain) {
            decision.start = quietWalk.starts.front();
        }
    }
    if (decision.start < 0 && !quiet && !judgedQuiet)
        decision.waitsForQuiet = true;
    // Nothing before the lead begins anything alive: it goes, in large steps.
    if (decision.start < 0 && m_lead - m_base >= DropStep && m_lead - m_base >= m_bytes.size() / 2)
        dropBefore(m_lead);
    return decision;
}

QByteArray DevicePacketFraming::takeFrom(qint64 start)
{
    const QByteArray rest = start >= m_base ? m_bytes.mid(int(start - m_base)) : QByteArray();
    const quint64 work = m_work;
    clear();
    m_work = work;
    return rest;
}

