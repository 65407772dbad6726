// The idle sleeper and the USB link parameters.
#include "TestWait.h"

#include "device/Idler.h"
#include "device/USBFtdiSettings.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QtTest>

class tst_Idler : public QObject
{
    Q_OBJECT
private slots:
    void sleepsForItsDuration();
    void threadsSleepAtTheSameTime();
    void sleepsOverlap();
    void linkParameters();
};

void tst_Idler::sleepsForItsDuration()
{
    QElapsedTimer timer;
    timer.start();
    Idler::sleep(0); // returns at once: it does not wait for the sleeper thread
    QVERIFY(timer.elapsed() < TestWait::LimitMs);
    timer.restart();
    Idler::sleep(30);
    QVERIFY(timer.elapsed() >= 29);
    timer.restart();
    for (int i = 0; i < 5; ++i)
        Idler::sleep(1);
    QVERIFY(timer.elapsed() >= 4);
}

void tst_Idler::threadsSleepAtTheSameTime()
{
    qint64 shortTime = 0, longTime = 0;
    QThread* a = QThread::create([&shortTime] {
        QElapsedTimer t;
        t.start();
        Idler::sleep(20);
        shortTime = t.elapsed();
    });
    QThread* b = QThread::create([&longTime] {
        QElapsedTimer t;
        t.start();
        Idler::sleep(120);
        longTime = t.elapsed();
    });
    QElapsedTimer total;
    total.start();
    a->start();
    b->start();
    QVERIFY(a->wait(TestWait::LimitMs));
    QVERIFY(b->wait(TestWait::LimitMs));
    delete a;
    delete b;
    QVERIFY(shortTime >= 19);
    QVERIFY(longTime >= 119);
    QVERIFY(total.elapsed() < TestWait::LimitMs);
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
