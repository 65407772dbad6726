// The search for the packet framing after a purge, fed what came in pieces of several sizes, as
// the protocol feeds it: it takes the waiting request's own reply where it lies, lets the stream
// flow only from the stream's own packets, and holds no more than it says, whatever the samples
// spell.

#include "TestLookalikeStreams.h"
#include "TestWait.h"
#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketFraming.h"
#include "device/DevicePendingReplies.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QtTest>

#include <algorithm>

typedef DevicePacketFraming F;
typedef FtdiSimPacketInstrument P;
typedef TestLookalikeStreams L;
typedef TestLookalikeStreams::Waiting Waiting;

Q_DECLARE_METATYPE(TestLookalikeStreams::Case)

namespace {

// Feeds bytes in pieces of piece until the search decides (then, at the end, on a quiet line
// when quietEnd). The largest number of bytes it held meanwhile in *held.
qint64 feed(F& search, const QByteArray& bytes, int piece, const F::IIds& ids, bool quietEnd, int* held = nullptr)
{
    search.begin();
    qint64 start = -1;
    for (int fed = 0; fed < bytes.size() && start < 0; fed += piece) {
        search.append(bytes.constData() + fed, qMin(piece, bytes.size() - fed));
        start = search.decide(ids, false);
        if (held)
            *held = qMax(*held, search.held());
    }
    if (start < 0 && quietEnd)
        start = search.decide(ids, true);
    return start;
}

const int Pieces[] = {1, 7, 62, 509};

} // namespace

class tst_DevicePacketFraming : public QObject
{
    Q_OBJECT

private slots:
    void takesTheRequestsOwnReply_data();
    void takesTheRequestsOwnReply();
    void letsOnlyTheStreamFlow_data();
    void letsOnlyTheStreamFlow();
    void holdsNoMoreThanItSays_data();
    void holdsNoMoreThanItSays();
    void costsAFixedNumberOfStepsPerByte_data();
    void costsAFixedNumberOfStepsPerByte();
    void tellsTheStreamFromFalseStarts_data();
    void tellsTheStreamFromFalseStarts();
    void keepsTheStreamAcrossRequests_data();
    void keepsTheStreamAcrossRequests();
};

void tst_DevicePacketFraming::takesTheRequestsOwnReply_data()
{
    QTest::addColumn<L::Case>("kind");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("late");
    // Whether the stream goes on behind the reply, or the line goes quiet.
    QTest::addColumn<bool>("goesOn");
    // The request was written once what was on the line at the purge had come (else at once).
    QTest::addColumn<bool>("writtenLate");
    const QList<quint32> ids{3, 0x1234, 0x7abcdef0};
    const auto rows = [&](L::Case kind, std::initializer_list<int> cuts, std::initializer_list<int> lates,
                          bool writtenLate = false) {
        for (quint32 id : ids) {
            for (int cut : cuts) {
                for (int late : lates) {
                    for (bool goesOn : {true, false})
                        QTest::addRow("%s, id %x, cut at %d, %d, %s%s", qPrintable(L::name(kind)), id, cut, late,
                                      goesOn ? "streaming on" : "then quiet", writtenLate ? ", written late" : "")
                            << kind << id << cut << late << goesOn << writtenLate;
                }
            }
        }
    };
    // The look-alikes lie past the first CutSpan bytes (the packet the purge cut is shorter).
    rows(L::LateLookalike, {5, 80, 150}, {14, 24});
    rows(L::LateLookalikesChained, {5, 80, 150}, {6, 12});
    rows(L::SpelledReplies, {3, 100, 250, 260}, {2, 3});
    // Six packets came before the request was written: the look-alikes in them are nobody's
    // reply, whatever follows them.
    rows(L::SpelledReplies, {100, 250}, {6, 7}, true);
    rows(L::LongLookalike, {-10, -20, -30}, {0});
    rows(L::DoubledCutRest, {-8, -16}, {0});
    rows(L::LongHeaderNearZero, {1, 6, 20}, {0});
}

void tst_DevicePacketFraming::takesTheRequestsOwnReply()
{
    // What came since the purge: the cut rest and whole packets, what the instrument streamed
    // before its reply, the reply, and the stream going on (or a quiet line). In whatever pieces it
    // comes, the search takes the reply where it lies, and holds no more than it says.
    QFETCH(L::Case, kind);
    QFETCH(quint32, id);
    QFETCH(int, cut);
    QFETCH(int, late);
    QFETCH(bool, goesOn);
    QFETCH(bool, writtenLate);
    const L::Stream stream = L::make(kind, id, cut, late);
    const QByteArray bytes = stream.bytes(goesOn ? 12 : 0);
    const Waiting waiting(id, stream.request, writtenLate ? stream.line.size() : 0);
    for (int piece : Pieces) {
        F search;
        int held = 0;
        const qint64 start = feed(search, bytes, piece, waiting.ids, !goesOn, &held);
        QVERIFY2(start == stream.replyAt(),
                 qPrintable(QStringLiteral("pieces of %1: %2, the reply at %3").arg(piece).arg(start).arg(stream.replyAt())));
        QVERIFY2(held <= F::HoldSpan + stream.reply.size(), qPrintable(QString::number(held)));
    }
}

void tst_DevicePacketFraming::letsOnlyTheStreamFlow_data()
{
    QTest::addColumn<L::Case>("kind");
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("late");
    for (int cut : {1, 50, 120}) {
        // Until the samples change, chains run beside the stream's: nothing tells them apart.
        for (int late : {20, 450})
            QTest::addRow("%s, cut at %d, steady for %d packets", qPrintable(L::name(L::SamePeriod)), cut, late)
                << L::SamePeriod << cut << late;
    }
    for (int cut : {1, 6, 20})
        QTest::addRow("%s, cut at %d", qPrintable(L::name(L::LongHeaderNearZero)), cut) << L::LongHeaderNearZero << cut << 0;
}

void tst_DevicePacketFraming::letsOnlyTheStreamFlow()
{
    // No request waits: the stream flows from one of its own packets (none made up), and only
    // where no chain beside it is still alive.
    QFETCH(L::Case, kind);
    QFETCH(int, cut);
    QFETCH(int, late);
    const L::Stream stream = L::make(kind, 0, cut, late);
    QByteArray bytes = stream.line;
    while (bytes.size() < stream.line.size() + 4 * F::CutSpan)
        bytes += stream.next;
    const QSet<qint64> starts = L::packetStarts(bytes, stream.cutRest);
    // Where the samples change (for a constant stream, its first packet).
    QList<qint64> ordered = starts.values();
    std::sort(ordered.begin(), ordered.end());
    const qint64 changed = ordered.at(late);
    const Waiting none;
    for (int piece : Pieces) {
        F search;
        int held = 0;
        const qint64 start = feed(search, bytes, piece, none.ids, false, &held);
        QVERIFY2(start >= 0, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
        // Decided only once the samples changed (the chains beside the stream's broke there), and
        // from a packet of the stream's.
        QVERIFY2(starts.contains(start) && search.end() > changed && start >= F::CutSpan,
                 qPrintable(QStringLiteral("pieces of %1: from %2, decided at %3").arg(piece).arg(start).arg(search.end())));
        QVERIFY2(held <= F::HoldSpan, qPrintable(QString::number(held)));
    }
}

void tst_DevicePacketFraming::holdsNoMoreThanItSays_data()
{
    QTest::addColumn<L::Case>("kind");
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("piece");
    for (int piece : {1, 62, 509}) {
        QTest::addRow("a long header near zero, a request unanswered, pieces of %d", piece)
            << L::LongHeaderNearZero << true << piece;
        QTest::addRow("short headers of the stream's own length, no request, pieces of %d", piece)
            << L::SamePeriod << false << piece;
        QTest::addRow("a long reply spelled, a request unanswered, pieces of %d", piece) << L::LongLookalike << true << piece;
    }
}

void tst_DevicePacketFraming::holdsNoMoreThanItSays()
{
    // 600 KB of a stream whose samples hold the search up: a false header claiming 458,755 bytes
    // with a request that is never answered, chains beside the stream's that never break, or a
    // false reply claiming 200,000 bytes. However the bytes are read, the search holds at most
    // HoldSpan bytes (plus the early candidate it judges), its bookkeeping a few MB, and takes a
    // few steps a byte.
    QFETCH(L::Case, kind);
    QFETCH(bool, request);
    QFETCH(int, piece);
    const quint32 id = 0x77;
    const L::Stream stream = L::make(kind, id, 7, 1);
    // The cut rest, then the stream's first packet over and over.
    QByteArray bytes = stream.line.left(stream.cutRest);
    const Waiting none;
    const QByteArray packet = kind == L::LongLookalike
        ? stream.next
        : stream.line.mid(stream.cutRest, int(F::header(stream.line, stream.cutRest, 0, none.ids).size));
    QVERIFY(!packet.isEmpty());
    while (bytes.size() < 600 * 1024)
        bytes += packet;
    const Waiting waiting(id, request ? stream.request : DeviceICommRequestPtr());
    F search;
    search.begin();
    int held = 0;
    qint64 footprint = 0;
    for (int fed = 0; fed < bytes.size(); fed += piece) {
        search.append(bytes.constData() + fed, qMin(piece, bytes.size() - fed));
        QCOMPARE(search.decide(waiting.ids, false), qint64(-1));
        held = qMax(held, search.held());
        footprint = qMax(footprint, search.footprint());
    }
    const int reply = kind == L::LongLookalike ? 200010 : 0;
    QVERIFY2(held <= F::HoldSpan + reply, qPrintable(QString::number(held)));
    QVERIFY2(footprint <= 3 * 1024 * 1024 + 2 * reply, qPrintable(QString::number(footprint)));
    QVERIFY2(search.work() <= 8 * quint64(bytes.size()), qPrintable(QString::number(double(search.work()) / bytes.size())));
}

void tst_DevicePacketFraming::costsAFixedNumberOfStepsPerByte_data()
{
    QTest::addColumn<int>("piece");
    for (int piece : {1, 62, 509})
        QTest::addRow("pieces of %d", piece) << piece;
}

void tst_DevicePacketFraming::costsAFixedNumberOfStepsPerByte()
{
    // Whole look-alikes of the waiting reply, each followed by a doubled header that claims 65 KB,
    // over and over: every one of them waits for its chain to go on. Read one byte at a time or
    // in large pieces, the search takes a few steps a byte and holds what it says.
    QFETCH(int, piece);
    const quint32 id = 0x321;
    const QByteArray unit = P::packet(id, 0, QByteArray("ab")) + QByteArray::fromHex("0800ffff0800ffff");
    const QByteArray bytes = unit.repeated(128 * 1024 / unit.size());
    const Waiting waiting(id, FtdiSimCommRequest::make(0x45, QByteArray(), 2));
    F search;
    search.begin();
    int held = 0;
    for (int fed = 0; fed < bytes.size(); fed += piece) {
        search.append(bytes.constData() + fed, qMin(piece, bytes.size() - fed));
        search.decide(waiting.ids, false);
        held = qMax(held, search.held());
    }
    QVERIFY2(search.work() <= 8 * quint64(bytes.size()), qPrintable(QString::number(double(search.work()) / bytes.size())));
    QVERIFY2(held <= F::HoldSpan + 2 * F::MaxStreamPayload, qPrintable(QString::number(held)));
}

namespace {

// A short stream packet of count bytes of filler.
QByteArray filled(int count, char filler)
{
    return P::shortStreamPacket(QByteArray(count, filler));
}

// A Tarsil I packet of 64 samples at the level.
QByteArray tarsil1Packet(quint16 level)
{
    QByteArray payload;
    payload.append(char(64));
    payload.append(char(0));
    for (int i = 0; i < 64; ++i)
        appendUInt16LE(payload, level);
    return P::shortStreamPacket(payload);
}

} // namespace

void tst_DevicePacketFraming::tellsTheStreamFromFalseStarts_data()
{
    // What came after the purge; the reply's place (with no request waiting, the place the
    // stream flows from; -1 when nothing flows); the waiting request's reply length (-1: none
    // waits); where the line pauses (the search looks at the quiet line there before the rest
    // comes; -1: it does not); the id of a request that does not wait but is owed its reply (0:
    // none); the longest stream payload (0: what the format allows). The line is quiet at the end.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<int>("pauseAt");
    QTest::addColumn<int>("owed");
    QTest::addColumn<int>("longest");
    const quint32 id = 0x321;
    const QByteArray filler(8, char(0x11));
    // Packets of 12 bytes whose payload holds "07 0a" where the next packet's rest would make
    // a packet of 12 bytes too: a false chain as long as the stream's, running beside it from
    // the cut rest on, which meets it again right behind the reply.
    {
        const QByteArray packet = QByteArray::fromHex("070a") + filler + QByteArray::fromHex("070a");
        QByteArray bytes = packet.mid(10);
        for (int i = 0; i < 5; ++i)
            bytes += packet;
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray::fromHex("aabb")) + packet + packet;
        QTest::newRow("a false chain beside the stream ends with the reply") << bytes << at << 2 << -1 << 0 << 0;
    }
    // The same with "07 0a" in the middle of the payload: the false chain runs on through the
    // reply's length and payload bytes, and meets the stream where the reply ends.
    {
        const QByteArray packet = QByteArray::fromHex("070a11111111070a11111111");
        QByteArray bytes = packet.mid(6);
        for (int i = 0; i < 5; ++i)
            bytes += packet;
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray::fromHex("07051111111111")) + packet + packet;
        QTest::newRow("a false chain beside the stream jumps over the reply") << bytes << at << 7 << -1 << 0 << 0;
    }
    // Samples 445 and 8 over and over read as doubled headers ("bd 01 08 00" twice) claiming
    // 445 bytes; the one in the cut rest covers the reply. Its repeat is only the samples'.
    {
        QByteArray samples(1, char(0));
        for (int i = 0; i < 31; ++i) {
            appendUInt16LE(samples, 445);
            appendUInt16LE(samples, 8);
        }
        const QByteArray packet = P::shortStreamPacket(samples);
        QByteArray bytes = packet.mid(81);
        bytes += packet + packet;
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray(18, char(0x5a))) + packet + packet;
        QTest::newRow("samples that read as doubled headers cover the reply") << bytes << at << 18 << -1 << 0 << 0;
    }
    // No request: a cut rest and two packets, the last byte read as a long packet's type. The
    // line rests before the stream's framing can be told (less than the longest cut rest came):
    // nothing flows.
    const QByteArray noFlow = QByteArray::fromHex("9800fc0a0705001122330a");
    QTest::newRow("no request, quiet before the framing is told") << noFlow << -1 << -1 << -1 << 0 << 0;
    // No request: packets of 100 bytes, then one of 608 that spans the first place a flow may
    // begin at; the line pauses in its middle, then the stream goes on. The pause is no end of
    // the packet: the stream flows from the one behind it.
    {
        QByteArray bytes(50, char(0x11));
        for (int i = 0; i < 19; ++i)
            bytes += filled(98, char(0x22));
        bytes += P::doubledStreamPacket(QByteArray(600, char(0x33)));
        const int behind = bytes.size();
        for (int i = 0; i < 5; ++i)
            bytes += filled(98, char(0x22));
        QTest::newRow("no request, a pause in a packet") << bytes << behind << -1 << 2300 << 0 << 0;
    }
    // A look-alike of the reply in the cut rest leads onto the stream's first packet, in whose
    // middle the line pauses: its chain is on its way, not at its end. The reply follows on it.
    {
        QByteArray bytes(6, char(0x11));
        bytes += P::packet(id, 0, QByteArray("xy"));
        bytes += filled(40, char(0x22)) + filled(40, char(0x22));
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray("ok"));
        for (int i = 0; i < 4; ++i)
            bytes += filled(40, char(0x22));
        QTest::newRow("a look-alike's chain paused in a packet") << bytes << at << 2 << 30 << 0 << 0;
    }
    // The reply carries a status its request does not know and a byte more than it reads: it is
    // the reply all the same (its request ends with the error).
    {
        QByteArray bytes(30, char(0x11));
        bytes += filled(40, char(0x22)) + filled(40, char(0x22));
        const int at = bytes.size();
        bytes += P::packet(id, 0x7e, QByteArray("abc"));
        for (int i = 0; i < 4; ++i)
            bytes += filled(40, char(0x22));
        QTest::newRow("a reply of an unknown status and length") << bytes << at << 2 << -1 << 0 << 0;
    }
    // No request: the late reply of a request that gave up comes in the stream, right where a
    // flow may begin; the stream goes on through it.
    {
        QByteArray bytes(50, char(0x11));
        for (int i = 0; i < 20; ++i)
            bytes += filled(98, char(0x22));
        const int at = bytes.size();
        bytes += P::packet(0x77, 0, QByteArray("late!!"));
        for (int i = 0; i < 5; ++i)
            bytes += filled(98, char(0x22));
        QTest::newRow("no request, a late reply in the stream") << bytes << at << -1 << -1 << 0x77 << 0;
    }
    // A look-alike in the cut rest claims a payload that reaches a second one, past the first
    // CutSpan bytes, in a packet's payload; the second leads on to the packet's end, and four
    // packets follow before the reply. Only what leads to it through no look-alike makes it early.
    {
        QByteArray bytes(4, char(0x11));
        QByteArray first;
        first.append(char(0x05));
        appendUInt32LE(first, int(id));
        first.append(char(0));
        appendUInt16LE(first, 2048);
        bytes += first;
        for (int i = 0; i < 20; ++i)
            bytes += filled(98, char(0x22));
        bytes += filled(98, char(0x22)).left(48) + P::packet(id, 0, QByteArray(44, char(0x44)));
        QVERIFY(bytes.size() == 2112);
        for (int i = 0; i < 5; ++i)
            bytes += filled(98, char(0x22));
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray("ok"));
        for (int i = 0; i < 4; ++i)
            bytes += filled(98, char(0x22));
        QTest::newRow("a look-alike leads onto another past the cut rest") << bytes << at << 2 << -1 << 0 << 0;
    }
    // A look-alike in the stream's first packet claims a payload that ends where the eighth
    // packet begins; the reply is the third. Both chains go on four packets without meeting
    // another candidate: the reply's gets there first, whether the bytes come one at a time or
    // all at once.
    {
        QByteArray first(4, char(0x22));
        first.append(char(0x05));
        appendUInt32LE(first, int(id));
        first.append(char(0));
        appendUInt16LE(first, 248);
        first += QByteArray(28, char(0x22));
        QByteArray bytes = QByteArray(6, char(0x11)) + P::shortStreamPacket(first) + filled(40, char(0x22));
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray("ok"));
        for (int i = 0; i < 9; ++i)
            bytes += filled(40, char(0x22));
        QTest::newRow("a look-alike whose chain jumps over the reply's") << bytes << at << 2 << -1 << 0 << 0;
    }
    // The stream in long packets of stream 0 (0x05, id 0), its packets whether it is listened to
    // or not; the reply past the first CutSpan bytes.
    {
        QByteArray bytes = P::packet(0, 0, QByteArray(40, char(0x22))).mid(20);
        for (int i = 0; i < 45; ++i)
            bytes += P::packet(0, 0, QByteArray(40, char(0x22)));
        const int at = bytes.size();
        bytes += P::packet(id, 0, QByteArray("ok"));
        for (int i = 0; i < 4; ++i)
            bytes += P::packet(0, 0, QByteArray(40, char(0x22)));
        QTest::newRow("the stream in long packets of stream 0") << bytes << at << 2 << -1 << 0 << 0;
    }
    // No request: a Tarsil I input at 0x08f0 reads "08 f0 08 f0 08 f0 08 f0", a doubled header of
    // 61,448 bytes; no Tarsil I packet is that long, so the stream flows once the longest cut
    // rest has passed.
    {
        const QByteArray packet = tarsil1Packet(0x08f0);
        QByteArray bytes = packet.mid(37);
        while (bytes.size() < F::CutSpan)
            bytes += packet;
        const int at = bytes.size();
        for (int i = 0; i < 10; ++i)
            bytes += packet;
        QTest::newRow("no request, a Tarsil I level spelling a long doubled header") << bytes << at << -1 << -1 << 0 << 512;
    }
}

void tst_DevicePacketFraming::tellsTheStreamFromFalseStarts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, start);
    QFETCH(int, replyLength);
    QFETCH(int, pauseAt);
    QFETCH(int, owed);
    QFETCH(int, longest);
    const quint32 id = 0x321;
    Waiting waiting(id, replyLength >= 0 ? FtdiSimCommRequest::make(0x45, QByteArray(), replyLength) : DeviceICommRequestPtr(),
                    0, longest);
    if (owed)
        waiting.owed.insert(owed, 0);
    for (int piece : {1, 5, 64, int(bytes.size())}) {
        F search;
        search.begin();
        qint64 decided = -1;
        for (int fed = 0; fed < bytes.size() && decided < 0;) {
            // Up to the pause, then a look at the quiet line there.
            const int stop = fed < pauseAt ? pauseAt : int(bytes.size());
            const int count = qMin(piece, stop - fed);
            search.append(bytes.constData() + fed, count);
            fed += count;
            decided = search.decide(waiting.ids, false);
            if (decided < 0 && fed == pauseAt)
                decided = search.decide(waiting.ids, true);
        }
        if (decided < 0)
            decided = search.decide(waiting.ids, true);
        QVERIFY2(decided == start, qPrintable(QStringLiteral("pieces of %1: %2").arg(piece).arg(decided)));
    }
}

void tst_DevicePacketFraming::keepsTheStreamAcrossRequests_data()
{
    // How long the stream's packets behind the first reply are: short, or so long that the
    // reply's place is let go before four of them came.
    QTest::addColumn<int>("behind");
    QTest::newRow("short packets behind the reply") << 100;
    QTest::newRow("the reply let go while judged") << 25000;
}

void tst_DevicePacketFraming::keepsTheStreamAcrossRequests()
{
    // A request's reply comes just as it gives up (fewer than four packets behind it), and the
    // search goes on; the next request's reply, past the first CutSpan bytes, is the stream's
    // through the first one: it is taken.
    QFETCH(int, behind);
    const quint32 first = 0x321;
    const quint32 second = 0x322;
    QByteArray bytes(100, char(0x11));
    while (bytes.size() < F::CutSpan + 1000)
        bytes += filled(98, char(0x22));
    bytes += P::packet(first, 0, QByteArray("ok"));
    for (int i = 0; i < 3; ++i)
        bytes += P::doubledStreamPacket(QByteArray(behind, char(0x33)));
    Waiting waiting(first, FtdiSimCommRequest::make(0x45, QByteArray(), 2));
    F search;
    search.begin();
    for (int fed = 0; fed < bytes.size(); fed += 509) {
        search.append(bytes.constData() + fed, qMin(509, bytes.size() - fed));
        QCOMPARE(search.decide(waiting.ids, false), qint64(-1));
    }
    // It gave up; the next one is written.
    search.replyNoLongerAwaited();
    Waiting next(second, FtdiSimCommRequest::make(0x46, QByteArray(), 2), search.end());
    next.owed.insert(int(first), 0);
    QByteArray more = P::packet(second, 0, QByteArray("ok"));
    for (int i = 0; i < 5; ++i)
        more += filled(98, char(0x22));
    const qint64 at = search.end();
    search.append(more.constData(), more.size());
    QCOMPARE(search.decide(next.ids, false), at);
}

QTEST_GUILESS_MAIN(tst_DevicePacketFraming)
#include "tst_DevicePacketFraming.moc"
