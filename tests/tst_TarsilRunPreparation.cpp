// The run preparation kept with a dispatcher: who goes on when (at once, or once a preparation
// that finishes later calls done), one preparation at a time with later prepares waiting for the
// running one, callers that are gone by then, a preparation replaced or removed while it runs,
// and a dispatcher that goes first.
#include "TestLatePreparation.h"
#include "TestWait.h"

#include "frontend/TarsilRunPreparation.h"

#include <QObject>
#include <QtTest>

#include <memory>

class tst_TarsilRunPreparation : public QObject
{
    Q_OBJECT
private slots:
    void withoutPreparationRunsGoOnAtOnce();
    void aPreparationThatFinishesAtOnce();
    void laterPreparesWaitForTheRunningOne();
    void goneCallersAreNotCalledBack();
    void replacedWhileRunning_data();
    void replacedWhileRunning();
    void dispatcherGoneFirst();
    void aRunThatEndsPreparesAgain();
};

void tst_TarsilRunPreparation::withoutPreparationRunsGoOnAtOnce()
{
    QObject dispatcher;
    QStringList log;
    TarsilRunPreparation::prepare(&dispatcher, nullptr, [&] { log << "run"; });
    TarsilRunPreparation::prepare(nullptr, &dispatcher, [&] { log << "no dispatcher"; });
    QCOMPARE(log, (QStringList{"run", "no dispatcher"}));
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), QString());
    QVERIFY(!TarsilRunPreparation::isRunning(&dispatcher));
    // Removing what is not there changes nothing.
    TarsilRunPreparation::set(&dispatcher, nullptr);
    QVERIFY(dispatcher.children().isEmpty());
}

void tst_TarsilRunPreparation::aPreparationThatFinishesAtOnce()
{
    QObject dispatcher;
    QStringList log;
    TarsilRunPreparation::set(
        &dispatcher,
        [&](TarsilRunPreparation::Done done) {
            log << "prepared";
            done();
            done(); // a second call changes nothing
        },
        QStringLiteral("Reading"));
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), QStringLiteral("Reading"));
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "run"; });
    QCOMPARE(log, (QStringList{"prepared", "run"}));
    // It stays in place for the next run (nothing of it waits for deletion either).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), QStringLiteral("Reading"));
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "next"; });
    QCOMPARE(log, (QStringList{"prepared", "run", "prepared", "next"}));
    QVERIFY(!TarsilRunPreparation::isRunning(&dispatcher));
}

void tst_TarsilRunPreparation::laterPreparesWaitForTheRunningOne()
{
    QObject dispatcher;
    TestLatePreparation late;
    TarsilRunPreparation::set(&dispatcher, late.callable(), QStringLiteral("Reading"));
    QStringList log;
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "first"; });
    TarsilRunPreparation::prepare(&dispatcher, nullptr, [&] { log << "second"; });
    // One run of the preparation; nobody goes on before it is done.
    QCOMPARE(late.runs, 1);
    QCOMPARE(log, QStringList());
    QVERIFY(TarsilRunPreparation::isRunning(&dispatcher));
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), QStringLiteral("Reading"));

    late.pending.takeFirst()();
    QCOMPARE(log, (QStringList{"first", "second"}));
    QVERIFY(!TarsilRunPreparation::isRunning(&dispatcher));
}

void tst_TarsilRunPreparation::goneCallersAreNotCalledBack()
{
    QObject dispatcher;
    TestLatePreparation late;
    TarsilRunPreparation::set(&dispatcher, late.callable());
    QStringList log;
    auto panel = std::make_unique<QObject>();
    QObject kept;
    TarsilRunPreparation::prepare(&dispatcher, panel.get(), [&] { log << "gone"; });
    TarsilRunPreparation::prepare(&dispatcher, &kept, [&] { log << "kept"; });
    panel.reset();
    late.pending.takeFirst()();
    QCOMPARE(log, QStringList{"kept"});
}

void tst_TarsilRunPreparation::replacedWhileRunning_data()
{
    QTest::addColumn<bool>("replaced"); // by another preparation, or removed
    QTest::newRow("replaced") << true;
    QTest::newRow("removed") << false;
}

void tst_TarsilRunPreparation::replacedWhileRunning()
{
    QFETCH(bool, replaced);
    QObject dispatcher;
    TestLatePreparation late;
    TestLatePreparation next;
    TarsilRunPreparation::set(&dispatcher, late.callable(), QStringLiteral("Reading"));
    QStringList log;
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "first"; });
    if (replaced)
        TarsilRunPreparation::set(&dispatcher, next.callable(), QStringLiteral("Next"));
    else
        TarsilRunPreparation::set(&dispatcher, nullptr);
    // Still the running one's, and a prepare now waits for it.
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), QStringLiteral("Reading"));
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "second"; });
    QCOMPARE(next.runs, 0);

    // Those who waited go on when it ends, and it goes.
    late.pending.takeFirst()();
    QCOMPARE(log, (QStringList{"first", "second"}));
    QTRY_VERIFY_WITH_TIMEOUT(dispatcher.children().size() == (replaced ? 1 : 0), TestWait::LimitMs);
    QCOMPARE(TarsilRunPreparation::status(&dispatcher), replaced ? QStringLiteral("Next") : QString());

    // The next run has the one in place run.
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, [&] { log << "third"; });
    QCOMPARE(next.runs, replaced ? 1 : 0);
    QCOMPARE(late.runs, 1);
    if (replaced)
        next.pending.takeFirst()();
    QCOMPARE(log.last(), QStringLiteral("third"));
}

void tst_TarsilRunPreparation::dispatcherGoneFirst()
{
    auto dispatcher = std::make_unique<QObject>();
    TestLatePreparation late;
    TarsilRunPreparation::set(dispatcher.get(), late.callable());
    QObject panel;
    bool ran = false;
    TarsilRunPreparation::prepare(dispatcher.get(), &panel, [&] { ran = true; });
    dispatcher.reset();
    // Done after all: there is nothing left to call back.
    late.pending.takeFirst()();
    QVERIFY(!ran);
}

void tst_TarsilRunPreparation::aRunThatEndsPreparesAgain()
{
    // A caller that goes on from its callback into the next prepare (a number panel's run that
    // ended at once) has the preparation run anew, not wait for the one that just ended.
    QObject dispatcher;
    TestLatePreparation late;
    TarsilRunPreparation::set(&dispatcher, late.callable());
    int runs = 0;
    std::function<void()> run;
    run = [&] {
        if (++runs < 3)
            TarsilRunPreparation::prepare(&dispatcher, &dispatcher, run);
    };
    TarsilRunPreparation::prepare(&dispatcher, &dispatcher, run);
    late.pending.takeFirst()();
    QCOMPARE(runs, 1);
    QCOMPARE(late.runs, 2);
    late.pending.takeFirst()();
    QCOMPARE(runs, 2);
    QCOMPARE(late.runs, 3);
}

QTEST_MAIN(tst_TarsilRunPreparation)
#include "tst_TarsilRunPreparation.moc"
