#include "device/DevicePacketFraming.h"

#include "device/DeviceByteHelpers.h"

#include <algorithm>

const int DevicePacketFraming::MaxStreamPayload;
const int DevicePacketFraming::ConfirmingPackets;
const int DevicePacketFraming::CutSpan;
const int DevicePacketFraming::HoldSpan;
const quint32 DevicePacketFraming::MaxPacketLength;
const quint8 DevicePacketFraming::TypeReply;
const quint8 DevicePacketFraming::TypeStreamShort;
const quint8 DevicePacketFraming::TypeStreamDoubled;
const quint8 DevicePacketFraming::TypeLong;

namespace {

// The bytes and places are let go of in steps of this at least (the buffers move in large
// steps only).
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
    const quint32 longest = quint32(qBound(0, ids.longestStreamPayload(), int(MaxStreamPayload)));
    if (type == TypeReply || type == TypeLong) {
        if (ids.isReply(f.id, base + at))
            h.kind = Reply;
        else if (ids.isOwed(f.id, base + at))
            h.kind = Owed;
        else if (ids.isStream(f.id) && f.length <= longest)
            h.kind = Stream;
        else
            return h;
        if (f.length > MaxPacketLength) {
            h.kind = NoPacket;
            return h;
        }
    } else if (f.length <= longest) {
        h.kind = Stream;
    } else {
        return h;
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
    m_byteBase = 0;
    m_entryBase = 0;
    m_entries.clear();
    m_origin = 0;
    m_parsed = 0;
    m_earlyAhead.clear();
    forgetJudged();
    m_swept = 0;
    m_spanners = decltype(m_spanners)();
    m_letGoSpan = 0;
    m_quietAt = -1;
    m_awaiting = false;
    m_work = 0;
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
    // A node of a tree: its value, three links and a colour.
    const qint64 node = qint64(4 * sizeof(void*));
    return qint64(m_bytes.capacity()) + qint64(m_entries.capacity() * sizeof(Entry))
        + qint64((m_candidates.capacity() + m_path.capacity()) * sizeof(qint64))
        + qint64(m_spanners.size() * sizeof(std::pair<qint64, qint64>))
        + qint64(m_earlyAhead.size()) * (node + qint64(sizeof(qint64)))
        + qint64(m_judged.size()) * (node + qint64(sizeof(qint64) + sizeof(Judged)))
        + qint64(m_byFrontier.size()) * (node + qint64(sizeof(std::pair<qint64, qint64>)));
}

void DevicePacketFraming::forgetJudged()
{
    m_candidates.clear();
    m_judged.clear();
    m_byFrontier.clear();
}

void DevicePacketFraming::replyNoLongerAwaited()
{
    // Its candidates are packets like the others now: an early one still judged leads on to
    // early places (its reply, come just as the request gave up, is the stream's). Its chain
    // is whole up to where it stands, and everything after it goes through there, also when
    // its place was let go meanwhile.
    for (qint64 c : m_candidates) {
        if (c >= m_entryBase)
            at(c).candidate = false;
    }
    std::vector<qint64> early;
    for (const auto& judged : m_judged) {
        if (judged.first >= m_entryBase)
            early.push_back(judged.first + at(judged.first).size);
        early.push_back(judged.second.frontier);
    }
    forgetJudged();
    for (qint64 next : early)
        markEarly(next);
    m_awaiting = false;
}

void DevicePacketFraming::rescan()
{
    // Anew from the first place held: the bytes held for candidates before it go with them.
    m_bytes.remove(0, int(m_entryBase - m_byteBase));
    m_byteBase = m_entryBase;
    m_entries.clear();
    m_origin = m_entryBase;
    m_parsed = m_entryBase;
    m_earlyAhead.clear();
    forgetJudged();
    m_swept = m_entryBase;
    m_spanners = decltype(m_spanners)();
    m_letGoSpan = 0;
    m_quietAt = -1;
}

void DevicePacketFraming::markEarly(qint64 position)
{
    for (qint64 place = position;;) {
        if (place >= entriesEnd()) {
            m_earlyAhead.insert(place);
            return;
        }
        if (place < m_entryBase)
            return;
        Entry& entry = at(place);
        if (entry.early)
            return;
        ++m_work;
        entry.early = true;
        if (entry.state != Linked)
            return; // its header is parsed later, and passes it on then
        if (entry.candidate) {
            m_judged[place] = Judged{place + entry.size, 0};
            m_byFrontier.insert({place + entry.size, place});
            return;
        }
        place += entry.size;
    }
}

void DevicePacketFraming::parse(const IIds& ids)
{
    if (end() <= entriesEnd())
        return;
    m_entries.resize(size_t(end() - m_entryBase));
    // The places early packets lead to that have come now.
    while (!m_earlyAhead.empty() && *m_earlyAhead.begin() < end()) {
        const qint64 place = *m_earlyAhead.begin();
        m_earlyAhead.erase(m_earlyAhead.begin());
        if (place >= m_entryBase)
            at(place).early = true;
    }
    // Every header is whole but those of the last few bytes: a place past one that is not can
    // be parsed already.
    qint64 firstPending = -1;
    for (qint64 place = m_parsed; place < end(); ++place) {
        if (at(place).state != Pending)
            continue;
        const Header h = header(m_bytes, int(place - m_byteBase), m_byteBase, ids);
        if (h.kind == Incomplete) {
            if (firstPending < 0)
                firstPending = place;
            continue;
        }
        ++m_work;
        Entry& entry = at(place);
        if (h.kind == NoPacket) {
            entry.state = NoStart;
            entry.dead = true;
            continue;
        }
        entry.state = Linked;
        entry.size = quint32(h.size);
        entry.jump = quint32(h.size);
        if (place < m_origin + CutSpan)
            entry.early = true;
        if (h.kind == Reply) {
            entry.candidate = true;
            m_candidates.push_back(place);
            // A candidate that is not early is payload: it is never judged.
            if (entry.early) {
                m_judged[place] = Judged{place + qint64(h.size), 0};
                m_byFrontier.insert({place + qint64(h.size), place});
            }
            continue;
        }
        if (entry.early)
            markEarly(place + h.size);
    }
    m_parsed = firstPending >= 0 ? firstPending : end();
}

bool DevicePacketFraming::alive(qint64 position)
{
    m_path.clear();
    qint64 q = position;
    bool dead = false;
    while (parsed(q)) {
        const Entry& entry = at(q);
        if (entry.dead) {
            dead = true;
            break;
        }
        ++m_work;
        m_path.push_back(q);
        q += entry.jump;
    }
    // Every place on the way now leads to the frontier at once (or is dead).
    for (qint64 place : m_path) {
        Entry& entry = at(place);
        if (dead)
            entry.dead = true;
        else
            entry.jump = quint32(q - place);
    }
    return !dead;
}

qint64 DevicePacketFraming::judgeOne(qint64 c, Judged& judged)
{
    for (;;) {
        const qint64 place = judged.frontier;
        if (!parsed(place))
            return -1;
        ++m_work;
        const Entry& entry = at(place);
        // A header that is no packet, or a second reply: its chain is not the stream's.
        if (entry.state != Linked || entry.candidate) {
            m_judged.erase(c);
            return -1;
        }
        judged.frontier = place + entry.size;
        // Taken where the last header it waited for became whole.
        if (++judged.packets == ConfirmingPackets)
            return place + headerLength(quint8(m_bytes.at(int(place - m_byteBase))));
    }
}

qint64 DevicePacketFraming::judge()
{
    // The candidates whose chain stands at a place parsed meanwhile.
    std::vector<std::pair<qint64, qint64>> due;
    for (auto it = m_byFrontier.begin(); it != m_byFrontier.end() && it->first < end(); ++it) {
        ++m_work;
        if (parsed(it->first))
            due.push_back(*it);
    }
    // Of those taken, the one whose chain got there first (then the first in the bytes): the
    // same one however the bytes were read.
    qint64 taken = -1;
    qint64 takenAt = -1;
    for (const std::pair<qint64, qint64>& d : due) {
        m_byFrontier.erase(d);
        const qint64 c = d.second;
        Judged& judged = m_judged[c];
        const qint64 at = judgeOne(c, judged);
        if (at >= 0) {
            if (taken < 0 || at < takenAt || (at == takenAt && c < taken)) {
                taken = c;
                takenAt = at;
            }
        } else if (m_judged.count(c)) {
            m_byFrontier.insert({judged.frontier, c});
        }
    }
    return taken;
}

qint64 DevicePacketFraming::judgeQuiet()
{
    // A chain that ends exactly where the bytes end has nothing more on its way.
    const auto first = m_byFrontier.lower_bound({end(), -1});
    if (first == m_byFrontier.end() || first->first != end())
        return -1;
    ++m_work;
    return first->second;
}

bool DevicePacketFraming::spanned(qint64 position)
{
    // A packet that ends before position spans no later place either.
    while (!m_spanners.empty()) {
        const std::pair<qint64, qint64> top = m_spanners.top();
        if (top.first > position && alive(top.second))
            return true;
        m_spanners.pop();
    }
    return false;
}

qint64 DevicePacketFraming::flowStart()
{
    const qint64 from = m_origin + CutSpan;
    m_swept = qMax(m_swept, m_entryBase);
    while (m_swept < end()) {
        // Every living chain before it passes through it: the stream's.
        if (m_swept >= from && m_letGoSpan <= m_swept && !spanned(m_swept))
            return m_swept;
        if (!parsed(m_swept))
            return -1;
        ++m_work;
        const Entry& entry = at(m_swept);
        if (entry.state == Linked && !entry.dead && alive(m_swept))
            m_spanners.push({m_swept + entry.size, m_swept});
        ++m_swept;
    }
    return -1;
}

void DevicePacketFraming::letGo()
{
    if (end() - m_entryBase <= HoldSpan)
        return;
    const qint64 keep = qMin(end() - HoldSpan / 2, m_parsed);
    if (keep - m_entryBase < DropStep)
        return;
    // A living packet let go of still spans what follows it: the stream flows from nothing it
    // spans.
    for (qint64 place = m_entryBase; place < keep; ++place) {
        ++m_work;
        const Entry& entry = at(place);
        if (entry.state == Linked && !entry.dead && alive(place))
            m_letGoSpan = qMax(m_letGoSpan, place + qint64(entry.size));
    }
    decltype(m_spanners) spanners;
    for (; !m_spanners.empty(); m_spanners.pop()) {
        if (m_spanners.top().second >= keep)
            spanners.push(m_spanners.top());
    }
    m_spanners.swap(spanners);
    m_swept = qMax(m_swept, keep);
    m_entries.erase(m_entries.begin(), m_entries.begin() + (keep - m_entryBase));
    m_entryBase = keep;
    m_candidates.erase(std::remove_if(m_candidates.begin(), m_candidates.end(), [keep](qint64 c) { return c < keep; }),
                       m_candidates.end());
    // The bytes of an early candidate still judged stay: they are the reply if it is taken.
    qint64 keepBytes = keep;
    if (!m_judged.empty())
        keepBytes = qMin(keepBytes, m_judged.begin()->first);
    if (keepBytes - m_byteBase >= DropStep) {
        m_bytes.remove(0, int(keepBytes - m_byteBase));
        m_byteBase = keepBytes;
    }
}

qint64 DevicePacketFraming::decide(const IIds& ids, bool quiet)
{
    parse(ids);
    qint64 start = -1;
    m_awaiting = ids.awaitsReply();
    if (m_awaiting) {
        start = judge();
        if (start < 0 && quiet && m_quietAt != end())
            start = judgeQuiet();
    } else {
        start = flowStart();
    }
    if (quiet)
        m_quietAt = end();
    if (start < 0)
        letGo();
    return start;
}

QByteArray DevicePacketFraming::takeFrom(qint64 start)
{
    const QByteArray rest = start >= m_byteBase ? m_bytes.mid(int(start - m_byteBase)) : QByteArray();
    const quint64 work = m_work;
    clear();
    m_work = work;
    return rest;
}
