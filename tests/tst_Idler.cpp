// The idle sleeper and the USB link parameters.
#include "device/Idler.h"
#include "device/USBFtdiSettings.h"

#include <QElapsedTimer>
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
    Idler::sleep(0);
    QVERIFY(timer.elapsed() < 500);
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
    QVERIFY(a->wait(5000));
    QVERIFY(b->wait(5000));
    delete a;
    delete b;
    QVERIFY(shortTime >= 19);
    QVERIFY(longTime >= 119);
    QVERIFY(total.elapsed() < 5000);
}

void tst_Idler::sleepsOverlap()
{
    // Two threads sleep the same time at once: together they take about one sleep, not two.
    // The bound leaves most of a second sleep for starting the threads on a loaded machine.
    const int sleepMs = 2000;
    qint64 times[2] = {0, 0};
    QThread* threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QThread::create([&times, i, sleepMs] {
            QElapsedTimer t;
            t.start();
            Idler::sleep(sleepMs);
            times[i] = t.elapsed();
        });
    }
    QElapsedTimer total;
    total.start();
    threads[0]->start();
    threads[1]->start();
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(4 * sleepMs));
        delete thread;
    }
    const qint64 elapsed = total.elapsed();
    QVERIFY(times[0] >= sleepMs - 1);
    QVERIFY(times[1] >= sleepMs - 1);
    QVERIFY2(elapsed < sleepMs * 7 / 4, qPrintable(QString::number(elapsed)));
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
