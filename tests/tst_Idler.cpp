// The idle sleeper and the USB link parameters.
#include "TestWait.h"

#include "device/Idler.h"
#include "device/USBFtdiSettings.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

class tst_Idler : public QObject
{
    Q_OBJECT
private slots:
    void sleepsForItsDuration();
    void sleepZeroReturnsAtOnce();
    void threadsSleepAtTheSameTime();
    void sleepsOverlap();
    void linkParameters();
};

void tst_Idler::sleepsForItsDuration()
{
    QElapsedTimer timer;
    timer.start();
    Idler::sleep(30);
    QVERIFY(timer.elapsed() >= 29);
    timer.restart();
    for (int i = 0; i < 5; ++i)
        Idler::sleep(1);
    QVERIFY(timer.elapsed() >= 4);
}

void tst_Idler::sleepZeroReturnsAtOnce()
{
    // sleep(0) does not wait at all. Measured against a sleep on another thread that begins
    // before them, many calls in a row end while it still sleeps: had each of them waited even
    // the shortest time the sleeper knows (a millisecond), they would take twice as long as it.
    const int calls = 10000;
    const int witnessMs = calls / 2;
    QSemaphore asleep;
    std::atomic<bool> witnessEnded(false);
    QThread* witness = QThread::create([&] {
        asleep.release();
        Idler::sleep(witnessMs);
        witnessEnded = true;
    });
    witness->start();
    asleep.acquire();
    for (int i = 0; i < calls; ++i)
        Idler::sleep(0);
    const bool before = !witnessEnded;
    QVERIFY(witness->wait(TestWait::LimitMs));
    delete witness;
    QVERIFY2(before, "sleep(0) waited");
}

void tst_Idler::threadsSleepAtTheSameTime()
{
    // A short sleep begun while a long one (twice as long) goes on ends first, and the long one
    // ends about a short sleep later, not a whole long sleep. Taken in turn, the short one would
    // end after the long one, or, taken first, the long one would end a whole long sleep after
    // it. The margins are half a long sleep, which only a badly loaded machine could eat up.
    const int longMs = 4000;
    const int shortMs = longMs / 2;
    QElapsedTimer clock;
    clock.start();
    QSemaphore longBegun;
    qint64 longEnd = 0, shortEnd = 0;
    QThread* longSleeper = QThread::create([&] {
        longBegun.release();
        Idler::sleep(longMs);
        longEnd = clock.elapsed();
    });
    QThread* shortSleeper = QThread::create([&] {
        longBegun.acquire();
        Idler::sleep(shortMs);
        shortEnd = clock.elapsed();
    });
    longSleeper->start();
    shortSleeper->start();
    QVERIFY(longSleeper->wait(TestWait::LimitMs));
    QVERIFY(shortSleeper->wait(TestWait::LimitMs));
    delete longSleeper;
    delete shortSleeper;
    const QByteArray ends = QByteArray::number(shortEnd) + " " + QByteArray::number(longEnd);
    QVERIFY2(shortEnd < longEnd, ends.constData());
    QVERIFY2(longEnd - shortEnd < longMs, ends.constData());
}

void tst_Idler::sleepsOverlap()
{
    // Two threads that start sleeping together end together, about one sleep later: the
    // sleeps overlap. Taken in turn, the second would end a whole sleep after the first. Only
    // the threads' start and wake-up, on a loaded machine, part their ends.
    const int sleepMs = 5000;
    QElapsedTimer clock;
    clock.start();
    QSemaphore ready;
    QSemaphore go;
    qint64 ends[2] = {0, 0};
    qint64 times[2] = {0, 0};
    QThread* threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QThread::create([&, i] {
            ready.release();
            go.acquire();
            const qint64 start = clock.elapsed();
            Idler::sleep(sleepMs);
            ends[i] = clock.elapsed();
            times[i] = ends[i] - start;
        });
        threads[i]->start();
    }
    ready.acquire(2);
    go.release(2);
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(TestWait::LimitMs));
        delete thread;
    }
    QVERIFY(times[0] >= sleepMs - 1);
    QVERIFY(times[1] >= sleepMs - 1);
    QVERIFY2(qAbs(ends[0] - ends[1]) < sleepMs, qPrintable(QStringLiteral("%1 %2").arg(ends[0]).arg(ends[1])));
}

void tst_Idler::linkParameters()
{
    USBFtdiSettings& s = USBFtdiSettings::instance();
    QCOMPARE(&s, &USBFtdiSettings::instance());
    QCOMPARE(s.latencyTimer, 2);
    QCOMPARE(s.usbInTransferSize, 65536);
}

QTEST_GUILESS_MAIN(tst_Idler)
#include "tst_Idler.moc"
