// The script action lists: what each list element sends, byte for byte, per family; the
// de-duplication of pending commands; the block-pulse action's periods, phases, restart and
// end; and that a block-pulse wave never reaches an instrument it was not started for.
#include "FrontEndTestSupport.h"
#include "TestWait.h"

#include "app/TarsilBlockPulseScriptAction.h"
#include "app/TarsilCommRequestScriptAction.h"
#include "app/TarsilScriptElementReaders.h"
#include "app/TarsilScriptFile.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "sim/FtdiSimTarsilCommands.h"

#include <QTemporaryDir>
#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;

namespace {

// Runs every action of a list with the dispatcher, as the dispatcher does around a run.
void run(const TarsilScriptActionList& actions, TarsilRequestDispatcherBase* dispatcher)
{
    // The order of the list is the order of sending, which the traces compare line by line. One
    // dispatcher takes the whole list, so commands still waiting for a reply carry over from one
    // action to the next.
    for (const TarsilIScriptActionPtr& action : actions)
        action->execute(dispatcher);
}

// Gives a list a dispatcher of its own, so no command left pending by an earlier trace can hold
// one back here. The dispatcher type picks the family; it has to match the family the script was
// read for.
template <class Dispatcher>
QStringList trace(const TarsilScriptActionList& actions)
{
    Recording<Dispatcher> dispatcher;
    // The name given to the owner ends each recorded line, as in "2a d". Here the dispatcher
    // itself is the owner.
    dispatcher.nameOwner(&dispatcher, QStringLiteral("d"));
    run(actions, &dispatcher);
    return dispatcher.sent;
}

} // namespace

class tst_TarsilScriptActions : public QObject
{
    Q_OBJECT

private:
    // Reads a script whose "sampling" element holds body as its pre-start list.
    std::unique_ptr<TarsilScriptFile> read(int family, const QByteArray& body, const QByteArray& outside = QByteArray())
    {
        // The counter gives each script its own path, so two scripts read in one test, as in
        // blockPulseLists(), do not overwrite each other.
        const QString path = m_dir.filePath(QStringLiteral("a%1.kvx").arg(++m_count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a script");
        file.write("<config>" + outside + "<sampling><prestart>" + body + "</prestart></sampling></config>");
        // The script is opened again by path below, so the text has to be out of QFile's buffer by
        // then.
        file.close();
        TarsilScriptSource source;
        source.deviceType = family;
        // Set whatever the family is. The script gets a pointer, not a copy, which is why the
        // Document is a member of the test object and not a local of this method.
        source.tarsilII = &m_tarsilII;
        return std::unique_ptr<TarsilScriptFile>(new TarsilScriptFile(path, source));
    }

    QTemporaryDir m_dir;
    int m_count = 0;
    Tarsil_II_Document m_tarsilII;

private slots:
    void requestTraces_data();
    void requestTraces();
    void listsAppendInOrder();
    void pendingCommandsAreSentOnce();
    void commRequestClonesTemplate();
    void overrideHook();
    void blockPulseLists();
    void blockPulseIntervals_data();
    void blockPulseIntervals();
    void blockPulseAlternatesAndRestarts();
    void blockPulseStopsWhenDestroyed();
    void blockPulseStopsOnDisconnection();
};

// A line of "sent" is the command byte, the payload if there is one, and the owner's name, with
// the bytes in hex. In "23 021e d" the command is 23 and the payload 02 1e, where 1e is the duty
// cycle of 30. An element usually makes several lines: the one carrying its values, then commands
// without a payload.
void tst_TarsilScriptActions::requestTraces_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("sent");

    // Tarsil I
    QTest::newRow("I pwm") << 1 << QByteArray("<pwm DutyCycle=\"30\"/>") << QStringList{"23 021e d", "42 d"};
    // A digital output goes out under the same command as the duty cycle. The first payload byte
    // tells them apart: 02 for "pwm", 05 for an output that is on.
    QTest::newRow("I digiout1") << 1 << QByteArray("<digiout1 State=\"1\"/>") << QStringList{"23 0532 d", "42 d"};
    QTest::newRow("I clear") << 1 << QByteArray("<clear SampleSources=\"4\"/>") << QStringList{"22 04 d"};
    // Names are matched whole and with their case, and text and comment nodes are passed over.
    // requestTraces() also asks for a valid script, so skipping must not leave a message.
    QTest::newRow("I skips") << 1 << QByteArray("<pwm1x/><PWM1/><timer1/><dac2 WaveformShape=\"0\"/>text<!-- c -->")
                             << QStringList{};
    // Tarsil II
    QTest::newRow("II pwm1") << 2 << QByteArray("<pwm1 DutyCycle=\"30\" Trip=\"1\"/>")
                             << QStringList{"23 021e01 d", "43 d", "2a d"};
    // The second output has commands of its own, 24 and 44, where the first uses 23 and 43. The
    // closing 2a is the same for both.
    QTest::newRow("II digiout2") << 2 << QByteArray("<digiout2 State=\"true\"/>")
                                 << QStringList{"24 053200 d", "44 d", "2a d"};
    QTest::newRow("II timer1") << 2 << QByteArray("<timer1 State=\"true\" Seconds=\"10\"/>")
                               << QStringList{"23 850000 d", "43 d", "2a d"};
    // With no "Frequency" the command is still sent, carrying four zero bytes; the script stays
    // valid.
    QTest::newRow("II pwmfrequency") << 2 << QByteArray("<pwmfrequency/>")
                                     << QStringList{"22 00000000 d", "42 d", "2a d"};
    // "x" is no number, yet the script must stay valid and the command has no payload: Tarsil II
    // does not read this attribute.
    QTest::newRow("II clear") << 2 << QByteArray("<clear SampleSources=\"x\"/>") << QStringList{"2b d"};
    // Inside an action list Tarsil II wants the numbered names. At the level of "config" the same
    // family does take "pwm", "digiout" and "dac" as names for the first channel, so the two
    // element tables must not be merged.
    QTest::newRow("II skips") << 2 << QByteArray("<pwm/><digiout/><squarewave/><dac WaveformShape=\"0\"/>")
                              << QStringList{};
    // Alto
    QTest::newRow("Alto pwm") << 3 << QByteArray("<pwm DutyCycle=\"40\"/>") << QStringList{"24 0228 d", "44 d", "28 d"};
    QTest::newRow("Alto digiout") << 3 << QByteArray("<digiout1 State=\"1\"/>")
                                  << QStringList{"24 0532 d", "44 d", "28 d"};
    // The frequency travels as four bytes, lowest first: 1000 is hex 03e8, hence e8 03 00 00.
    QTest::newRow("Alto pwmfrequency") << 3 << QByteArray("<pwmfrequency Frequency=\"1000\"/>")
                                       << QStringList{"23 e8030000 d", "43 d", "28 d"};
    QTest::newRow("Alto skips") << 3 << QByteArray("<pwm2/><timer1/><dac1 WaveformShape=\"0\"/><clear/>")
                                << QStringList{};
    // Trio
    QTest::newRow("Trio pwm1") << 5 << QByteArray("<pwm1 DutyCycle=\"40\"/>")
                               << QStringList{"26 0228 d", "46 d", "30 d"};
    QTest::newRow("Trio pwmfrequency") << 5 << QByteArray("<pwmfrequency Frequency=\"1000\"/>")
                                       << QStringList{"25 e8030000 d", "45 d", "30 d"};
}

// Reads the row's body as a "prestart" list and replays it on the dispatcher of the same family.
// Validity is checked first, so that a row expecting no lines cannot pass merely because the
// script was refused.
void tst_TarsilScriptActions::requestTraces()
{
    QFETCH(int, family);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, sent);
    const auto script = read(family, body);
    QVERIFY2(script->isValid(), qPrintable(script->getErrors().join('\n')));
    const TarsilScriptActionList actions = script->getPreStartActions();
    QStringList lines;
    // The family is a run-time number but the dispatcher a compile-time type, hence the switch.
    // Trio, family 5, is the default branch: a row for a further family needs its own case, or it
    // would be replayed on a Trio dispatcher.
    switch (family) {
    case 1:
        lines = trace<Tarsil_I_RequestDispatcher>(actions);
        break;
    case 2:
        lines = trace<Tarsil_II_RequestDispatcher>(actions);
        break;
    case 3:
        lines = trace<Tarsil_QuorinAlto_RequestDispatcher>(actions);
        break;
    default:
        lines = trace<Tarsil_QuorinTrio_RequestDispatcher>(actions);
        break;
    }
    QCOMPARE(lines, sent);
}

void tst_TarsilScriptActions::listsAppendInOrder()
{
    // Two "prestart" elements fill one list; an empty one adds nothing; a bad attribute makes
    // the script invalid but the action is still built.
    const auto script = read(2, "<clear/>", QByteArray());
    QCOMPARE(script->getPreStartActions().size(), 1);
    // Written by hand because read() can make one "prestart" element under "sampling" and no more,
    // while this script needs several lists under two run elements.
    const QString path = m_dir.filePath(QStringLiteral("two.kvx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<config><sampling><prestart><clear/></prestart><prestart/><poststop><dac1 WaveformShape=\"1\"/>"
               "</poststop></sampling><stopwatch><prestart><pwm1 DutyCycle=\"150\"/></prestart></stopwatch>"
               "<prestart><clear/></prestart></config>");
    file.close();
    TarsilScriptSource source;
    source.deviceType = 2;
    const TarsilScriptFile two(path, source);
    QVERIFY(!two.isValid());
    // "clear" gives one action and "pwm1" three, so 1 + 3 = 4. The last "clear" stands in a
    // "prestart" directly under "config", outside a run element, and does not count.
    QCOMPARE(two.getPreStartActions().size(), 4);
    QCOMPARE(two.getPostStopActions().size(), 2);
    // The refused duty cycle of 150 is replaced by the default: the payload carries hex 32, which
    // is 50. The lines also show that the list under "stopwatch" follows the one under "sampling".
    QCOMPARE(trace<Tarsil_II_RequestDispatcher>(two.getPreStartActions()),
             (QStringList{"2b d", "23 023200 d", "43 d", "2a d"}));
}

// A command still waiting for its reply is not sent a second time. In listsAppendInOrder() a
// "pwm1" counts three actions and a "dac1" two, so this list has eight, of which five go out.
void tst_TarsilScriptActions::pendingCommandsAreSentOnce()
{
    const auto script = read(2, "<pwm1 DutyCycle=\"10\"/><pwm1 DutyCycle=\"20\"/><dac1 WaveformShape=\"0\"/>");
    QVERIFY(script->isValid());
    Recording<Tarsil_II_RequestDispatcher> dispatcher;
    dispatcher.nameOwner(&dispatcher, QStringLiteral("d"));
    run(script->getPreStartActions(), &dispatcher);
    QCOMPARE(dispatcher.sent.size(), 5);
    QCOMPARE(dispatcher.sent.mid(0, 3), (QStringList{"23 020a00 d", "43 d", "2a d"}));
    // Once the replies are in, the same list sends again.
    for (const DeviceICommRequestPtr& request : dispatcher.requests)
        deliverReply(&dispatcher, request, QByteArray(request->getExpectedReturnDataCount(), '\0'));
    // Clears the trace but keeps the dispatcher: it must be the replies, and not a fresh
    // dispatcher, that let the five commands out again.
    dispatcher.sent.clear();
    run(script->getPreStartActions(), &dispatcher);
    QCOMPARE(dispatcher.sent.size(), 5);
}

// The action holds a prepared request and sends a new one made from it on each run. The ids prove
// it: both sent requests differ from each other, and the prepared one keeps its id, so a list can
// be run again and again.
void tst_TarsilScriptActions::commRequestClonesTemplate()
{
    const DeviceICommRequestPtr prepared = boost::make_shared<Tarsil_I_DriverCommRequest>(char(0x42));
    const int id = prepared->id();
    TarsilCommRequestScriptAction action(prepared);
    Recording<Tarsil_I_RequestDispatcher> dispatcher;
    action.execute(&dispatcher);
    // Without this reply the second execute() would find the same command pending and hold it
    // back, leaving one request instead of two.
    deliverReply(&dispatcher, dispatcher.requests[0], QByteArray(2, '\0'));
    action.execute(&dispatcher);
    QCOMPARE(dispatcher.requests.size(), 2);
    QVERIFY(dispatcher.requests[0]->id() != dispatcher.requests[1]->id());
    QVERIFY(dispatcher.requests[0]->id() != id);
    QCOMPARE(prepared->id(), id);
}

namespace {

// Stands for an action that is not a TarsilPWMOverrideScriptAction. The hook test returns it to
// show that the override list is filled by the kind of action, not by the element's name.
class NoAction : public TarsilIScriptAction
{
public:
    void execute(TarsilRequestDispatcherBase*) override {}
};

} // namespace

void tst_TarsilScriptActions::overrideHook()
{
    // Without a registered reader "pwmoverride" adds nothing; with one, the action goes to the
    // list and to the script's override list. A Trio list leaves it out.
    QVERIFY(read(1, "<pwmoverride/>")->getPreStartActions().isEmpty());
    // Does two jobs: it records the family passed at each call, and its size tells the reader
    // below whether it is at its first or second call.
    QList<int> families;
    Tarsil_QuorinAlto_Document alto;
    TarsilScriptElementReaders::registerActionReader(
        QStringLiteral("pwmoverride"),
        [&](const QDomNode& element, XmlScriptResult& result, int family, const TarsilScriptSource&) {
            families << family;
            if (families.size() == 2) // an action of another kind goes to the action list only
                return TarsilIScriptActionPtr(new NoAction);
            return TarsilIScriptActionPtr(new TarsilPWMOverrideScriptAction(element, result, &alto));
        });
    const auto script = read(3, "<pwmoverride/><pwm/><pwmoverride/>");
    // One action for each "pwmoverride" and three for "pwm": 1 + 3 + 1 = 5.
    QCOMPARE(script->getPreStartActions().size(), 5);
    QCOMPARE(script->getPWMOverrideActions().size(), 1);
    // Both lists hold the same object, so whatever changes the action through the override list
    // also changes what the action list will run.
    QVERIFY(script->getPWMOverrideActions()[0] == script->getPreStartActions()[0]);
    families.clear();
    QVERIFY(read(5, "<pwmoverride/>")->getPreStartActions().isEmpty());
    QVERIFY(families.isEmpty()); // a Trio list never asks
    // The registered reader refers to locals of this test, and the registration outlives the
    // script files. It has to go before those locals do.
    TarsilScriptElementReaders::unregister(QStringLiteral("pwmoverride"));
}

void tst_TarsilScriptActions::blockPulseLists()
{
    const auto one = read(1, "<squarewave/>");
    const auto two = read(2, "<squarewave2 Period=\"0.5\"/><squarewave/>");
    QVERIFY(one->isValid() && two->isValid());
    QCOMPARE(one->getPreStartActions().size(), 1);
    QCOMPARE(two->getPreStartActions().size(), 1);
    auto* a1 = dynamic_cast<TarsilBlockPulseScriptAction*>(one->getPreStartActions()[0].get());
    auto* a2 = dynamic_cast<TarsilBlockPulseScriptAction*>(two->getPreStartActions()[0].get());
    QVERIFY(a1 && a2);
    // Joins command and payload into one hex word with no owner's name, since these requests are
    // read from the action and not from a dispatcher.
    auto bytes = [](const TarsilBlockPulseScriptAction::RequestList& list) {
        QStringList out;
        for (const DeviceICommRequestPtr& r : list)
            out << QString::fromLatin1((QByteArray(1, r->command()) + r->payload()).toHex());
        return out;
    };
    // The first requests switch the output on (05), the second switch it off (04). A run
    // nevertheless begins with the second, as blockPulseAlternatesAndRestarts() shows.
    QCOMPARE(bytes(a1->firstRequests()), QStringList{"230532"});
    QCOMPARE(bytes(a1->secondRequests()), QStringList{"230432"});
    // "squarewave2" uses command 24, like "digiout2", and each phase ends with the 2a that follows
    // Tarsil II's other output commands.
    QCOMPARE(bytes(a2->firstRequests()), (QStringList{"24053200", "2a"}));
    QCOMPARE(bytes(a2->secondRequests()), (QStringList{"24043200", "2a"}));
}

// "Period" is in seconds, the interval in milliseconds. Both ends, 0.1 and 100, are allowed; a
// value outside them makes the script invalid and leaves the default of 1000.
void tst_TarsilScriptActions::blockPulseIntervals_data()
{
    QTest::addColumn<QByteArray>("attribute");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("valid");
    QTest::newRow("absent") << QByteArray() << 1000 << true;
    QTest::newRow("0.1") << QByteArray("Period=\"0.1\"") << 100 << true;
    QTest::newRow("100") << QByteArray("Period=\"100\"") << 100000 << true;
    // 1.005 has no exact binary form, and times 1000 it comes out just below 1005. Cutting off the
    // fraction gives 1004; rounding would break this row.
    QTest::newRow("1.005 truncated") << QByteArray("Period=\"1.005\"") << 1004 << true;
    QTest::newRow("0.05") << QByteArray("Period=\"0.05\"") << 1000 << false;
    QTest::newRow("150") << QByteArray("Period=\"150\"") << 1000 << false;
}

void tst_TarsilScriptActions::blockPulseIntervals()
{
    QFETCH(QByteArray, attribute);
    QFETCH(int, interval);
    QFETCH(bool, valid);
    const auto script = read(1, "<squarewave " + attribute + "/>");
    QCOMPARE(script->isValid(), valid);
    // value(0) gives a null pointer for an empty list, so a missing action fails the check below
    // instead of indexing past the end. The invalid rows need this too: their action is still
    // built.
    auto* action = dynamic_cast<TarsilBlockPulseScriptAction*>(script->getPreStartActions().value(0).get());
    QVERIFY(action);
    QVERIFY(!action->isRunning());
    Recording<Tarsil_I_RequestDispatcher> dispatcher;
    // The interval is looked at after the start, since reading the script leaves the action idle.
    action->execute(&dispatcher);
    QVERIFY(action->isRunning());
    QCOMPARE(action->interval(), interval);
}

// The interval is the length of one phase, so with a period of 1 the output changes each second
// and a full on-off cycle takes two.
void tst_TarsilScriptActions::blockPulseAlternatesAndRestarts()
{
    const auto script = read(1, "<squarewave Period=\"1\"/>");
    const TarsilIScriptActionPtr action = script->getPreStartActions()[0];
    Recording<Tarsil_I_RequestDispatcher> dispatcher;
    dispatcher.nameOwner(&dispatcher, QStringLiteral("d"));
    // Each reply is delivered before the next timeout (a second later, also on a loaded
    // machine), so no send is held back as a duplicate.
    action->execute(&dispatcher);
    QCOMPARE(dispatcher.sent, QStringList{"23 0432 d"});
    deliverReply(&dispatcher, dispatcher.requests.last(), QByteArray());
    // The wait runs the event loop, without which the action's timer could not fire.
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher.sent.size(), 2, TestWait::LimitMs);
    QCOMPARE(dispatcher.sent[1], QStringLiteral("23 0532 d")); // the first timeout: output on
    deliverReply(&dispatcher, dispatcher.requests.last(), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher.sent.size(), 3, TestWait::LimitMs);
    QCOMPARE(dispatcher.sent[2], QStringLiteral("23 0432 d"));
    deliverReply(&dispatcher, dispatcher.requests.last(), QByteArray());
    // A new run switches off at once and starts the cycle again from the off phase.
    action->execute(&dispatcher);
    // The send before this one was already "off", so a second "off" in a row can only come from
    // the new run.
    QCOMPARE(dispatcher.sent.last(), QStringLiteral("23 0432 d"));
    deliverReply(&dispatcher, dispatcher.requests.last(), QByteArray());
    // Counted after the restart's own send, so the next line is the first timeout of the new
    // cycle, which has to be "on".
    const int before = dispatcher.sent.size();
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher.sent.size(), before + 1, TestWait::LimitMs);
    QCOMPARE(dispatcher.sent.last(), QStringLiteral("23 0532 d"));
}

void tst_TarsilScriptActions::blockPulseStopsWhenDestroyed()
{
    // Declared outside the inner block, so it outlives the script and its action and would record
    // anything sent after their end.
    Recording<Tarsil_I_RequestDispatcher> dispatcher;
    {
        const auto script = read(1, "<squarewave Period=\"0.1\"/>");
        script->getPreStartActions()[0]->execute(&dispatcher);
    }
    // 400 ms is room for four more phases of 100 ms. The one recorded send is the "off" that
    // execute() makes at once.
    QVERIFY(TestWait::passTimers(400));
    QCOMPARE(dispatcher.sent.size(), 1);
}

void tst_TarsilScriptActions::blockPulseStopsOnDisconnection()
{
    // A wave started on a connected Tarsil I stops when that instrument goes away: the
    // connection may carry another family's instrument next.
    SimulatedConnection sim;
    const FtdiSimTarsilCommands::Ptr commands = FtdiSimTarsilCommands::tarsil1();
    commands->install(*sim.link->instrument);
    QVERIFY(sim.connect());
    Recording<Tarsil_I_RequestDispatcher> dispatcher;
    // Ties the dispatcher to the simulated connection, which is how the loss of the device can
    // reach the running action.
    dispatcher.setConnection(sim.state.get());
    const auto script = read(1, "<squarewave Period=\"0.1\"/>");
    auto* action = dynamic_cast<TarsilBlockPulseScriptAction*>(script->getPreStartActions()[0].get());
    action->execute(&dispatcher);
    QCOMPARE(dispatcher.sent.size(), 1);
    deliverReply(&dispatcher, dispatcher.requests.last(), QByteArray());
    // Waits for the first timeout, so the wave is known to be going before the device is taken
    // away.
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher.sent.size(), 2, TestWait::LimitMs);
    sim.state->disconnectDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!action->isRunning(), TestWait::LimitMs);
    // Taken once the action has stopped, because a phase may still have gone out between the
    // disconnection and the stop. The 300 ms that follow would hold three more.
    const int sent = dispatcher.sent.size();
    QVERIFY(TestWait::passTimers(300));
    QCOMPARE(dispatcher.sent.size(), sent);
    // The next run starts the wave again.
    action->execute(&dispatcher);
    // Being stopped by a disconnection is not final: the same action object starts again, here
    // even before a device is connected again.
    QVERIFY(action->isRunning());
}

// Makes the program's main(), which runs the private slots in the order they are declared. The moc
// file is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_TarsilScriptActions)
#include "tst_TarsilScriptActions.moc"
