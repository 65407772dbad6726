// The request dispatcher base: de-duplication of pending requests per owner (its own settled
// anew when a run begins), the bookkeeping of replies, failed posts, the run of script actions,
// and where each streaming family's run begins (the answer to its start).
#include "FrontEndTestSupport.h"

#include "frontend/TarsilRequestDispatcherBase.h"

#include "device/DeviceRequestEvent.h"
#include "device/USBConnectionState.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

namespace {

// Records what would go to the driver and answers with a chosen result.
class RecordingDispatcher : public TarsilRequestDispatcherBase
{
public:
    // Run control is left empty, so nothing but the sends a test makes itself can add to the
    // bookkeeping.
    void start() override {}
    void requestStop() override {}
    void finished() override {}

    // Passes the list to the base's executeActions; the actions get this dispatcher and send
    // through it, so their requests land in posted.
    void runActions(const TarsilScriptActionList& actions) { executeActions(actions); }
    // Passes the run's start commands to the base's beginRun, so a test can begin a run without a
    // family's own start().
    void begin(std::initializer_list<int> startCommands) { beginRun(startCommands); }

    // Holds the requests that got as far as postRequest. A dropped duplicate never appears here,
    // so the size tells a real send from a dropped one even though sendRequest answers ok to both.
    QList<DeviceICommRequestPtr> posted;
    // Default-constructed, it stands for success. A test sets an error here before sending to play
    // a failed post.
    DeviceResult answer;

protected:
    // Records the request before answering, so a post that fails is counted in posted too. The
    // failed-post test relies on this when it expects two entries after one failure and one
    // success.
    DeviceResult postRequest(const DeviceICommRequestPtr& request) override
    {
        posted << request;
        return answer;
    }
};

// Makes a new request object at each call, with an id of its own. Two calls with 0x40 therefore
// give two requests that share a command but not an id, which is what the tests need to tell
// duplicates from late replies.
DeviceICommRequestPtr request(int command)
{
    return boost::make_shared<Tarsil_I_DriverCommRequest>(char(command));
}

// Hands the reply straight to handleRequestEvent, past the event queue and customEvent, and stores
// the verdict in decode, which must not be null. True means that the caller may decode the reply.
DeviceResult reply(RecordingDispatcher& dispatcher, const DeviceICommRequestPtr& request,
                   DeviceResult::Kind kind, bool* decode)
{
    const DeviceResult result = kind == DeviceResult::Success
                                    ? DeviceResult()
                                    : DeviceResult(QStringLiteral("x"), kind, 3, 0);
    // The event may live on the stack because it is passed by pointer and never posted; the event
    // queue would take ownership and delete it.
    DeviceRequestEvent event(request, result);
    *decode = dispatcher.handleRequestEvent(&event);
    return result;
}

// Decodes what it is given as the families do: a reply that handleRequestEvent lets through is
// written down, and what the dispatcher says afterwards is noted beside it.
class DecodingDispatcher : public RecordingDispatcher
{
public:
    // Written by customEvent and also by the lambdas a test connects to the signals, so one list
    // shows the order of decoding and announcing.
    QStringList log;

protected:
    // Qt routes posted events of user-defined types here, so a reply sent with deliver takes the
    // same path as in a running program.
    void customEvent(QEvent* event) override
    {
        // The cast is sound because handleRequestEvent returns false for events that are not
        // request replies. The expected logs put "decoded" before "answered", so the signals must
        // not be emitted before this call has returned. The command is written in hex: 0x44 gives
        // "decoded 44".
        if (handleRequestEvent(event))
            log << QStringLiteral("decoded %1").arg(int(static_cast<DeviceRequestEvent*>(event)->request()->command()), 0, 16);
    }
};

// Queues the reply and dispatches it at once for this receiver, so a test sees the outcome without
// running an event loop. With ok false the reply carries an error.
void deliver(QObject* receiver, const DeviceICommRequestPtr& request, bool ok)
{
    // The event has to come from new, since postEvent takes ownership and deletes it after
    // delivery.
    QCoreApplication::postEvent(receiver, new DeviceRequestEvent(request, ok ? DeviceResult() : DeviceResult::error(QStringLiteral("Communication timed out"))));
    QCoreApplication::sendPostedEvents(receiver);
}

// A script action that leaves its name in a shared log and sends one request, so both the order
// and the dispatcher handed to it can be checked.
class LoggingAction : public TarsilIScriptAction
{
public:
    LoggingAction(QStringList* log, const QString& name) : m_log(log), m_name(name) {}
    void execute(TarsilRequestDispatcherBase* dispatcher) override
    {
        *m_log << m_name;
        // Sent without an owner on purpose: two such actions use the same command, and with a
        // common owner the second request would be dropped as a duplicate.
        dispatcher->sendRequest(request(0x22), nullptr);
    }

private:
    // Not owned; the list must outlive the action.
    QStringList* m_log;
    QString m_name;
};

// A streaming family's dispatcher on a Document of its own, recording what it would send.
struct StreamingFamily
{
    // Needed because the tests hold the family through a unique_ptr to this base, which deletes
    // the derived object.
    virtual ~StreamingFamily() {}
    virtual TarsilRequestDispatcherBase& dispatcher() = 0;
    virtual QList<DeviceICommRequestPtr>& requests() = 0;
};

// Binds one family's dispatcher to its document. The member order matters: document is declared
// before recording, so it is built first and destroyed last, and the pointer given to setDocument
// stays valid for the dispatcher's whole life.
template <class Dispatcher, class Document>
struct StreamingFamilyOf : StreamingFamily
{
    StreamingFamilyOf() { recording.setDocument(&document); }
    TarsilRequestDispatcherBase& dispatcher() override { return recording; }
    QList<DeviceICommRequestPtr>& requests() override { return recording.requests; }
    Document document;
    FrontEndTestSupport::Recording<Dispatcher> recording;
};

// The family by name; a Tarsil's Document in the mode given.
std::unique_ptr<StreamingFamily> streamingFamily(const QString& name, int mode)
{
    // The names must match those in the rows of aRunStartsWithTheAnswerToItsStart_data. Any other
    // name falls through to a null pointer.
    if (name == QLatin1String("tarsil1")) {
        // Kept as the concrete type for a moment, because the document cannot be reached through
        // StreamingFamily and its mode has to be set before start() is called.
        auto* family = new StreamingFamilyOf<Tarsil_I_RequestDispatcher, Tarsil_I_Document>;
        family->document.getMode() = mode;
        return std::unique_ptr<StreamingFamily>(family);
    }
    if (name == QLatin1String("tarsil2")) {
        auto* family = new StreamingFamilyOf<Tarsil_II_RequestDispatcher, Tarsil_II_Document>;
        family->document.getMode() = mode;
        return std::unique_ptr<StreamingFamily>(family);
    }
    // From here on mode is ignored; the rows for these families pass 0.
    if (name == QLatin1String("mod"))
        return std::unique_ptr<StreamingFamily>(new StreamingFamilyOf<Tarsil_Mod_RequestDispatcher, Tarsil_Mod_Document>);
    if (name == QLatin1String("alto"))
        return std::unique_ptr<StreamingFamily>(
            new StreamingFamilyOf<Tarsil_QuorinAlto_RequestDispatcher, Tarsil_QuorinAlto_Document>);
    if (name == QLatin1String("trio"))
        return std::unique_ptr<StreamingFamily>(
            new StreamingFamilyOf<Tarsil_QuorinTrio_RequestDispatcher, Tarsil_QuorinTrio_Document>);
    if (name == QLatin1String("wavo"))
        return std::unique_ptr<StreamingFamily>(
            new StreamingFamilyOf<Tarsil_QuorinWavo_RequestDispatcher, Tarsil_QuorinWavo_Document>);
    // The test checks for this before using the family, so a mistyped row name fails there instead
    // of crashing.
    return nullptr;
}

// The requests of the command among requests.
QList<DeviceICommRequestPtr> withCommand(const QList<DeviceICommRequestPtr>& requests, int command)
{
    // Keeps the order of sending, so first() is the oldest match and last() the newest; the run
    // test picks an earlier or the latest start that way.
    QList<DeviceICommRequestPtr> found;
    for (const DeviceICommRequestPtr& request : requests) {
        // The command is a char, which is signed on many platforms. Without the cast a command
        // such as 0x90 would compare as -112 and never equal the int 144.
        if (quint8(request->command()) == command)
            found << request;
    }
    return found;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, where there is one. The tests build their own dispatchers, so none depends on what
// another left behind.
class tst_TarsilRequestDispatcherBase : public QObject
{
    Q_OBJECT
private slots:
    void duplicatesOfPendingRequestsAreDropped_data();
    void duplicatesOfPendingRequestsAreDropped();
    void replySettlesTheBookkeeping_data();
    void replySettlesTheBookkeeping();
    void failedPostLeavesNoBookkeeping();
    void withoutInstrumentEveryRequestReportsIt();
    void otherEventsAndUnknownRepliesChangeNothing();
    void clearPendingRequestsLetsOwnersSendAgain();
    void repliesAreAnnouncedOnceDecoded();
    void abandonedRepliesAreNotDecoded();
    void aRunBeginsWithItsOwnRequestsSettled();
    void aRunStartsWithTheAnswerToItsStart_data();
    void aRunStartsWithTheAnswerToItsStart();
    void actionsRunInListOrder();
    void identityWithoutConnection();
};

void tst_TarsilRequestDispatcherBase::duplicatesOfPendingRequestsAreDropped_data()
{
    // Each send is "<owner>:<command hex>", owner 0 meaning none; posted lists which were sent.
    QTest::addColumn<QStringList>("sends");
    // Read by index alongside sends, so both lists of a row need the same length.
    QTest::addColumn<QList<bool>>("posted");
    QTest::newRow("same owner, same command") << QStringList{"1:40", "1:40"} << QList<bool>{true, false};
    // The third send is dropped although another command went out in between: 1:40 is still
    // unanswered, and a later 1:41 does not replace it.
    QTest::newRow("same owner, two commands") << QStringList{"1:40", "1:41", "1:40"}
                                              << QList<bool>{true, true, false};
    // Pending entries belong to owner and command together, so owner 2 may send 0x40 while owner 1
    // waits for the same command.
    QTest::newRow("two owners, same command") << QStringList{"1:40", "2:40", "2:40"}
                                              << QList<bool>{true, true, false};
    QTest::newRow("no owner is always sent") << QStringList{"0:40", "0:40", "0:40"}
                                             << QList<bool>{true, true, true};
    // An ownerless send leaves nothing that could hold back owner 1, and owner 1's entry does not
    // hold back the next ownerless send. Only the fourth send finds an entry of its own, from the
    // second.
    QTest::newRow("owner after ownerless") << QStringList{"0:40", "1:40", "0:40", "1:40"}
                                           << QList<bool>{true, true, true, false};
}

void tst_TarsilRequestDispatcherBase::duplicatesOfPendingRequestsAreDropped()
{
    QFETCH(QStringList, sends);
    QFETCH(QList<bool>, posted);
    RecordingDispatcher dispatcher;
    // Only the addresses serve as owners; the values are never read. Index 0 stays unused, since
    // owner 0 is turned into a null pointer.
    int owners[3] = {0, 0, 0};
    for (int i = 0; i < sends.size(); ++i) {
        // "2:40" splits into owner index 2 and command 0x40, which is 64 once read in base 16.
        const int ownerIndex = sends[i].section(':', 0, 0).toInt();
        const int command = sends[i].section(':', 1, 1).toInt(nullptr, 16);
        const void* owner = ownerIndex ? &owners[ownerIndex] : nullptr;
        const int before = dispatcher.posted.size();
        const DeviceICommRequestPtr sent = request(command);
        const DeviceResult result = dispatcher.sendRequest(sent, owner);
        // A dropped duplicate reports success as well, so the result cannot show whether anything
        // was posted; the size of posted has to.
        QVERIFY2(result.isOk(), qPrintable(sends[i]));
        QCOMPARE(dispatcher.posted.size() > before, posted[i]);
        // For an ownerless request this expects null. Dropped requests are left out, as they were
        // never posted.
        if (posted[i])
            QCOMPARE(dispatcher.ownerOf(sent->id()), owner);
    }
}

void tst_TarsilRequestDispatcherBase::replySettlesTheBookkeeping_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("decode");
    // A warning still carries a reply worth decoding, while an error settles the request without
    // decoding. The kinds travel as int and are cast back in the test.
    QTest::newRow("success") << int(DeviceResult::Success) << true;
    QTest::newRow("warning") << int(DeviceResult::Warning) << true;
    QTest::newRow("error") << int(DeviceResult::Error) << false;
}

// One owner waits for two commands and gets one reply, which must clear that command's entry and
// leave the other.
void tst_TarsilRequestDispatcherBase::replySettlesTheBookkeeping()
{
    QFETCH(int, kind);
    QFETCH(bool, decode);
    RecordingDispatcher dispatcher;
    int owner = 0;
    const DeviceICommRequestPtr first = request(0x44);
    const DeviceICommRequestPtr other = request(0x43);
    dispatcher.sendRequest(first, &owner);
    dispatcher.sendRequest(other, &owner);
    QVERIFY(dispatcher.isPending(&owner, 0x44));

    // Starts as the opposite of what is expected, so the comparison can pass only if the
    // dispatcher's verdict was really stored.
    bool decoded = !decode;
    reply(dispatcher, first, DeviceResult::Kind(kind), &decoded);
    QCOMPARE(decoded, decode);
    QVERIFY(!dispatcher.isPending(&owner, 0x44));
    QVERIFY(dispatcher.isPending(&owner, 0x43));
    QVERIFY(!dispatcher.ownerOf(first->id()));

    // With 0x44 settled this is the third post, after 0x44 and 0x43. A leftover entry would drop
    // it and leave the count at 2.
    dispatcher.sendRequest(request(0x44), &owner);
    QCOMPARE(dispatcher.posted.size(), 3);
}

void tst_TarsilRequestDispatcherBase::failedPostLeavesNoBookkeeping()
{
    RecordingDispatcher dispatcher;
    dispatcher.answer = DeviceResult::error(QStringLiteral("No device is open"));
    int owner = 0;
    const DeviceICommRequestPtr first = request(0x40);
    // The error from postRequest must reach the caller unchanged, and the entry for the owner must
    // not outlive the failed post.
    QCOMPARE(dispatcher.sendRequest(first, &owner).message(), QStringLiteral("No device is open"));
    QVERIFY(!dispatcher.isPending(&owner, 0x40));
    QVERIFY(!dispatcher.ownerOf(first->id()));

    // The identical request is really sent again, not taken for a pending duplicate.
    dispatcher.answer = DeviceResult();
    QVERIFY(dispatcher.sendRequest(request(0x40), &owner).isOk());
    QCOMPARE(dispatcher.posted.size(), 2);
    QVERIFY(dispatcher.isPending(&owner, 0x40));
}

void tst_TarsilRequestDispatcherBase::withoutInstrumentEveryRequestReportsIt()
{
    USBConnectionState connection;
    RecordingDispatcher recorder; // only for its owner address
    // Leaves postRequest as the base has it, unlike RecordingDispatcher, so the base's own answer
    // for a missing device is what gets tested.
    class Plain : public TarsilRequestDispatcherBase
    {
    public:
        void start() override {}
        void requestStop() override {}
        void finished() override {}
    } dispatcher;
    dispatcher.setConnection(&connection);
    // The second attempt matters: had the first left a pending entry, the second would be dropped
    // as a duplicate and report success instead of the error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DeviceResult result = dispatcher.sendRequest(request(0x40), &recorder);
        QCOMPARE(int(result.kind()), int(DeviceResult::Error));
        QCOMPARE(result.message(), QStringLiteral("No device is open"));
    }
    QVERIFY(!dispatcher.isPending(&recorder, 0x40));

    // Without any connection the answer is the same.
    Plain unconnected;
    QCOMPARE(unconnected.sendRequest(request(0x40), nullptr).message(),
             QStringLiteral("No device is open"));
}

void tst_TarsilRequestDispatcherBase::otherEventsAndUnknownRepliesChangeNothing()
{
    RecordingDispatcher dispatcher;
    int owner = 0;
    const DeviceICommRequestPtr pending = request(0x40);
    dispatcher.sendRequest(pending, &owner);

    // 1001 lies just above QEvent::User (1000), so this is a valid custom event type that is not a
    // request reply.
    QEvent other(QEvent::Type(1001));
    QVERIFY(!dispatcher.handleRequestEvent(&other));
    QVERIFY(dispatcher.isPending(&owner, 0x40));

    // A reply to a request sent without owner is decoded and touches no owner's entry.
    const DeviceICommRequestPtr ownerless = request(0x40);
    // Uses the same command as the owner's pending request, so a reply matched by command instead
    // of by request id would wrongly settle that owner.
    dispatcher.sendRequest(ownerless, nullptr);
    bool decoded = false;
    reply(dispatcher, ownerless, DeviceResult::Success, &decoded);
    QVERIFY(decoded);
    QVERIFY(dispatcher.isPending(&owner, 0x40));
}

void tst_TarsilRequestDispatcherBase::repliesAreAnnouncedOnceDecoded()
{
    DecodingDispatcher dispatcher;
    int owner = 0;
    const DeviceICommRequestPtr first = request(0x44);
    const DeviceICommRequestPtr second = request(0x45);
    const DeviceICommRequestPtr ownerless = request(0x46);
    dispatcher.sendRequest(first, &owner);
    dispatcher.sendRequest(second, &owner);
    dispatcher.sendRequest(ownerless, nullptr);
    // Announces a request by id, with or without an owner. The lambda writes 1 or 2 for the
    // owner's requests and 3 for anything else, here the ownerless one.
    QObject::connect(&dispatcher, &TarsilRequestDispatcherBase::requestAnswered, [&](int id, bool failed) {
        dispatcher.log << QStringLiteral("answered %1%2").arg(id == first->id() ? 1 : id == second->id() ? 2 : 3).arg(failed ? " failed" : "");
    });
    // Asks during the signal whether the owner still waits for any command; the answer must
    // already be no, logged as 0.
    QObject::connect(&dispatcher, &TarsilRequestDispatcherBase::ownerAnswered, [&](const void* who) {
        dispatcher.log << QStringLiteral("owner answered, pending %1").arg(dispatcher.isPending(who));
    });

    deliver(&dispatcher, ownerless, true);
    // The failed reply is announced but not decoded, and the owner is not told yet because 0x45 is
    // still pending.
    deliver(&dispatcher, first, false);
    QCOMPARE(dispatcher.log, (QStringList{"decoded 46", "answered 3", "answered 1 failed"}));
    QCOMPARE(dispatcher.pendingCommands(&owner), (QSet<char>{char(0x45)}));
    dispatcher.log.clear();
    deliver(&dispatcher, second, true);
    // The owner hears of it after the decoding, and waits for nothing then.
    QCOMPARE(dispatcher.log, (QStringList{"decoded 45", "answered 2", "owner answered, pending 0"}));
    // The earlier failure of 0x44 is kept for the owner even though its last reply succeeded.
    // Taking it also forgets it, so takeFailure finds nothing afterwards.
    QCOMPARE(dispatcher.takeFailedCommands(&owner), (QSet<char>{char(0x44)}));
    QVERIFY(!dispatcher.takeFailure(&owner));
}

void tst_TarsilRequestDispatcherBase::abandonedRepliesAreNotDecoded()
{
    DecodingDispatcher dispatcher;
    int owner = 0;
    int other = 0;
    const DeviceICommRequestPtr late = request(0x44);
    const DeviceICommRequestPtr kept = request(0x45);
    const DeviceICommRequestPtr again = request(0x44);
    dispatcher.sendRequest(late, &owner);
    dispatcher.sendRequest(kept, &other);
    // Set up before the abandon, so a signal caused by abandoning itself would be counted too.
    QSignalSpy ownerAnswered(&dispatcher, &TarsilRequestDispatcherBase::ownerAnswered);

    // Drops all that this owner waits for while leaving the other owner's request in place, even
    // though no reply has come.
    dispatcher.abandon(&owner);
    QVERIFY(!dispatcher.isPending(&owner));
    QVERIFY(dispatcher.isPending(&other));
    // The owner may send the same command again at once; the reply to the abandoned request is
    // dropped, the new one decoded.
    dispatcher.sendRequest(again, &owner);
    QCOMPARE(dispatcher.posted.size(), 3);
    // Both 0x44 requests come from the same owner, so only the id tells them apart. The old reply
    // must neither be decoded nor settle the new request.
    deliver(&dispatcher, late, true);
    QCOMPARE(dispatcher.log, QStringList());
    QVERIFY(dispatcher.isPending(&owner));
    deliver(&dispatcher, again, true);
    deliver(&dispatcher, kept, true);
    QCOMPARE(dispatcher.log, (QStringList{"decoded 44", "decoded 45"}));
    // One for each owner, when its remaining request is answered. Neither the abandon nor the late
    // reply adds one.
    QCOMPARE(ownerAnswered.count(), 2);
}

void tst_TarsilRequestDispatcherBase::clearPendingRequestsLetsOwnersSendAgain()
{
    RecordingDispatcher dispatcher;
    int owner = 0;
    dispatcher.sendRequest(request(0x40), &owner);
    // Dropped as a duplicate, which proves that the entry exists before it is cleared; otherwise
    // the send after the clearing would show nothing.
    dispatcher.sendRequest(request(0x40), &owner);
    QCOMPARE(dispatcher.posted.size(), 1);
    dispatcher.clearPendingRequests();
    dispatcher.sendRequest(request(0x40), &owner);
    QCOMPARE(dispatcher.posted.size(), 2);
}

void tst_TarsilRequestDispatcherBase::aRunBeginsWithItsOwnRequestsSettled()
{
    // What the dispatcher sent as its own owner before a run no longer holds the run's
    // requests back, except a start command still pending; other owners keep waiting.
    RecordingDispatcher dispatcher;
    int owner = 0;
    // The dispatcher's own address is the owner here, which is what beginRun looks for when it
    // settles earlier requests.
    dispatcher.sendRequest(request(0x23), &dispatcher);
    dispatcher.sendRequest(request(0x20), &dispatcher);
    dispatcher.sendRequest(request(0x42), &owner);
    // 0x23 is not a start command, so its entry goes; 0x20 is one and still pending, so it stays.
    // 0x21 is named but was never sent.
    dispatcher.begin({0x20, 0x21});
    QVERIFY(!dispatcher.isPending(&dispatcher, 0x23));
    QVERIFY(dispatcher.isPending(&dispatcher, 0x20));
    for (int command : {0x23, 0x23, 0x20})
        dispatcher.sendRequest(request(command), &dispatcher);
    // Three posts came before the run. After it the first 0x23 goes out, while the second 0x23,
    // the 0x20 and this 0x42 are dropped, which makes four.
    dispatcher.sendRequest(request(0x42), &owner);
    QCOMPARE(dispatcher.posted.size(), 4);
}

void tst_TarsilRequestDispatcherBase::aRunStartsWithTheAnswerToItsStart_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("mode");
    // The command whose answer begins the run. It differs by family, and for the two Tarsils also
    // by mode, so the mode and start of a row must belong together.
    QTest::addColumn<int>("start");
    QTest::newRow("Tarsil I, sampling") << "tarsil1" << int(Tarsil_I_Document::ModeSampling)
                                        << int(Tarsil_I_RequestDispatcher::StartSampling);
    QTest::newRow("Tarsil I, stopwatch") << "tarsil1" << int(Tarsil_I_Document::ModeStopwatch)
                                         << int(Tarsil_I_RequestDispatcher::StartStopwatch);
    QTest::newRow("Tarsil II, sampling") << "tarsil2" << int(Tarsil_II_Document::ModeSampling)
                                         << int(Tarsil_II_RequestDispatcher::StartSampling);
    QTest::newRow("Tarsil II, stopwatch") << "tarsil2" << int(Tarsil_II_Document::ModeStopwatch)
                                          << int(Tarsil_II_RequestDispatcher::StartStopwatch);
    QTest::newRow("Tarsil Mod") << "mod" << 0 << int(Tarsil_Mod_RequestDispatcher::StartStream);
    QTest::newRow("Alto") << "alto" << 0 << int(QuorinDriver_Alto_CommRequest::SetSampling);
    QTest::newRow("Trio") << "trio" << 0 << int(Tarsil_QuorinTrio_RequestDispatcher::StartMeasurement);
    QTest::newRow("Wavo") << "wavo" << 0 << int(Tarsil_QuorinWavo_RequestDispatcher::StartMeasurement);
}

void tst_TarsilRequestDispatcherBase::aRunStartsWithTheAnswerToItsStart()
{
    // The stream takes packets for a run only once the instrument has answered its start with
    // success: the answers to the run's other requests (a Tarsil II's trigger levels, a Trio's
    // ranges) do not begin it, nor does a failed answer. A start still pending from an earlier
    // run is not sent again, and its answer begins the run. A new connection awaits no start.
    QFETCH(QString, family);
    QFETCH(int, mode);
    QFETCH(int, start);
    const std::unique_ptr<StreamingFamily> under = streamingFamily(family, mode);
    QVERIFY(under);
    TarsilRequestDispatcherBase& dispatcher = under->dispatcher();
    // With no start sent yet there is none to wait for, so this is true before the first run as
    // well.
    QVERIFY(dispatcher.startTaken());

    dispatcher.start();
    QList<DeviceICommRequestPtr> starts = withCommand(under->requests(), start);
    QCOMPARE(starts.size(), 1);
    QVERIFY(!dispatcher.startTaken());
    // Answers all the run's other requests with success first, so that a dispatcher which took any
    // successful reply as its start would be caught here.
    for (const DeviceICommRequestPtr& request : under->requests()) {
        if (request != starts.first())
            FrontEndTestSupport::deliverReply(&dispatcher, request, QByteArray());
    }
    QVERIFY(!dispatcher.startTaken());
    // The failed answer settles the start without beginning the run, which is why the next start()
    // can send the command anew.
    FrontEndTestSupport::deliverReply(&dispatcher, starts.first(), QByteArray(), DeviceResult::Error);
    QVERIFY(!dispatcher.startTaken());

    // The next run: its start goes out anew, and a run started while it waits sends none.
    dispatcher.start();
    // Finds the start of the call before still pending, so the count rises from 1 to 2 and not to
    // 3.
    dispatcher.start();
    starts = withCommand(under->requests(), start);
    QCOMPARE(starts.size(), 2);
    QVERIFY(!dispatcher.startTaken());
    // A warning counts as success here, just as it lets a reply be decoded.
    FrontEndTestSupport::deliverReply(&dispatcher, starts.last(), QByteArray(), DeviceResult::Warning);
    QVERIFY(dispatcher.startTaken());
    // A late answer to an earlier start takes no later run's.
    dispatcher.start();
    // This request was already answered with an error two starts ago. Its success now must not
    // pass for the answer to the start just sent, though the command is the same.
    FrontEndTestSupport::deliverReply(&dispatcher, starts.first(), QByteArray());
    QVERIFY(!dispatcher.startTaken());

    // Clearing also gives up the awaited start; otherwise startTaken would stay false for an
    // answer that is no longer expected.
    dispatcher.clearPendingRequests();
    QVERIFY(dispatcher.startTaken());
}

void tst_TarsilRequestDispatcherBase::actionsRunInListOrder()
{
    RecordingDispatcher dispatcher;
    QStringList log;
    // The smart pointers take over the actions, while log stays with the test and outlives them.
    const TarsilScriptActionList actions{
        TarsilIScriptActionPtr(new LoggingAction(&log, "a")),
        TarsilIScriptActionPtr(new LoggingAction(&log, "b"))};
    dispatcher.runActions(actions);
    QCOMPARE(log, (QStringList{"a", "b"}));
    // Both actions send 0x22 without an owner, so neither request is held back.
    QCOMPARE(dispatcher.posted.size(), 2);
}

// With no connection set, the type and firmware version come back as default-constructed values,
// so callers can ask without checking for a connection first.
void tst_TarsilRequestDispatcherBase::identityWithoutConnection()
{
    RecordingDispatcher dispatcher;
    QVERIFY(dispatcher.getDeviceType() == DeviceProductId());
    QVERIFY(dispatcher.getFirmwareVersion() == DeviceVersion());
}

// Supplies main() with an application object, which the posted replies in deliver need.
QTEST_MAIN(tst_TarsilRequestDispatcherBase)
#include "tst_TarsilRequestDispatcherBase.moc"
