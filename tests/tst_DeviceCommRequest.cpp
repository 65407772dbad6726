// Command request base: ids, finishing across threads, defaults.
#include "TestWait.h"

#include "device/DeviceDefaultCommRequest.h"

#include <QThread>
#include <QtTest>

#include <set>

namespace {
// The smallest family-like request: a command byte and a payload, clonable.
class TestRequest : public DeviceDefaultCommRequest
{
public:
    TestRequest(char command, const QByteArray& payload) : m_command(command), m_payload(payload)
    {
    }
    bool isRaw() const override { return false; }
    char command() const override { return m_command; }
    QByteArray payload() const override { return m_payload; }
    DeviceResult checkStatus(unsigned char) const override { return DeviceResult(); }
    int getExpectedReturnDataCount() const override { return 0; }
    // Copies the whole request, so the base class's copy constructor decides what a clone keeps.
    // The id test below relies on it to give a new id and an unfinished state.
    DeviceICommRequestPtr clone() const override
    {
        return DeviceICommRequestPtr(new TestRequest(*this));
    }

private:
    char m_command;
    QByteArray m_payload;
};

// Keeps the base class's clone.
class PlainRequest : public TestRequest
{
public:
    PlainRequest() : TestRequest(0x20, QByteArray()) {}
    DeviceICommRequestPtr clone() const override { return DeviceDefaultCommRequest::clone(); }
};
}

class tst_DeviceCommRequest : public QObject
{
    Q_OBJECT
private slots:
    void idsAreConsecutiveAndClonesAreNew();
    void freshRequestDefaults();
    void finishIsSeenFromAnotherThread();
    void idsAreUniqueAcrossThreads();
};

void tst_DeviceCommRequest::idsAreConsecutiveAndClonesAreNew()
{
    TestRequest a(0x41, QByteArray("\x01\x02", 2));
    TestRequest b(0x42, QByteArray());
    QCOMPARE(b.id(), a.id() + 1);
    QVERIFY(a.id() > 0);

    // The original is given a reply and an error before it is cloned, so anything wrongly carried
    // over would show in the checks on the clone.
    a.setReturnData("reply");
    a.finish(DeviceResult::error(QStringLiteral("failed")));
    DeviceICommRequestPtr c = a.clone();
    QVERIFY(c);
    QVERIFY(c->id() > b.id());
    QCOMPARE(c->command(), char(0x41));
    QCOMPARE(c->payload(), QByteArray("\x01\x02", 2));
    // A clone is a new request for the same instruction.
    QVERIFY(!c->isFinished());
    QVERIFY(c->returnData().isEmpty());
    QVERIFY(c->result().isOk());

    PlainRequest p;
    // The base class's own clone gives a null pointer, so a request type supports cloning only if
    // it overrides it.
    QVERIFY(!p.clone());
}

void tst_DeviceCommRequest::freshRequestDefaults()
{
    PlainRequest r;
    QVERIFY(!r.isFinished());
    QVERIFY(r.result().isOk());
    QCOMPARE(r.result().kind(), DeviceResult::Success);
    QVERIFY(!r.isType(0));
    QVERIFY(!r.isType(1));
    QVERIFY(!r.hasCustomReply());
    // By default a reply is accepted without being looked at: the data stays empty and the request
    // unfinished, as the last two checks confirm. Reading from a null socket succeeds too.
    QVERIFY(r.parseReply("xyz").isOk());
    QVERIFY(r.readReply(DeviceISocketPtr()).isOk());
    QVERIFY(r.returnData().isEmpty());
    QVERIFY(!r.isFinished());
}

void tst_DeviceCommRequest::finishIsSeenFromAnotherThread()
{
    PlainRequest r;
    QThread* worker = QThread::create([&r]() {
        // The data must be stored before finish(), since a reader may fetch it as soon as
        // isFinished() turns true.
        r.setReturnData("data");
        r.finish(DeviceResult::error(QStringLiteral("Target device is busy")));
    });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(r.isFinished(), TestWait::LimitMs);
    // Read before the thread is joined, so only finish() and isFinished() can make the result and
    // data visible here.
    QCOMPARE(r.result().message(), QStringLiteral("Target device is busy"));
    QCOMPARE(r.returnData(), QByteArray("data"));
    // The thread must have ended before it is deleted, as destroying a running QThread aborts the
    // program.
    QVERIFY(worker->wait(TestWait::LimitMs));
    delete worker;
}

void tst_DeviceCommRequest::idsAreUniqueAcrossThreads()
{
    const int perThread = 2000;
    QVector<int> ids[4];
    QVector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes to its own vector, so no lock is needed. The pointer is copied into
        // the lambda because t changes with the loop.
        QVector<int>* out = &ids[t];
        threads.append(QThread::create([out]() {
            for (int i = 0; i < perThread; ++i)
                out->append(DeviceDefaultCommRequest::nextId());
        }));
    }
    // Started only once all of them exist, so that their calls to nextId() overlap as much as
    // possible.
    for (QThread* t : threads)
        t->start();
    std::set<int> all;
    for (int t = 0; t < 4; ++t) {
        // Joining first makes it valid to read the vector the thread has filled.
        QVERIFY(threads[t]->wait(TestWait::LimitMs));
        delete threads[t];
        for (int id : ids[t]) {
            QVERIFY(id > 0);
            all.insert(id);
        }
    }
    // A set drops duplicates, so one id handed out twice would leave fewer than the expected 4 x
    // 2000 = 8000 entries.
    QCOMPARE(int(all.size()), 4 * perThread);
}

QTEST_GUILESS_MAIN(tst_DeviceCommRequest)
#include "tst_DeviceCommRequest.moc"
