// The commands the Quorin front-ends post: read-all, apply, start, stop, finished and close of
// every family, with their exact bytes, payloads and owners, in order; duplicate suppression of
// the owned requests; a supply's close, awaited until its replies are handled.
#include "QuorinFrontEndTestSupport.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include <QtTest>

#include <boost/make_shared.hpp>

#include <functional>
#include <memory>

using namespace QuorinFrontEndTestSupport;

namespace {

// Keeps the expected lines short: B() there is a command without payload.
typedef QByteArray B;

// QByteArray::fromHex() skips characters that are not hex digits, so a mistyped digit gives a
// shorter or shifted payload and no error.
B hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Documents with values that differ from the defaults, so a payload shows which set it came
// from.
void configure(Tarsil_QuorinAlto_Document& d)
{
    // Used by altoRun() and again for the Document from which commandSequences_data() takes its
    // expected payloads. A value changed here therefore changes both sides, but bytes written out
    // by hand in the rows must be adapted separately.
    d.getPWM().setValue(QuorinDriver_Alto_PWM::DutyCycle, 30);
    d.getPWMFrequency().setValue(QuorinDriver_Alto_PWMFrequency::Frequency, 2000);
    d.getVoltage().setValue(QuorinDriver_Alto_Voltage::Voltage, 500);
    d.getPolarity().setValue(QuorinDriver_Alto_Polarity::Polarity, 1);
    d.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleCount, 500);
    d.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleSources, 0x181);
    d.getUserData().setVoltageGain(12.0);
}

void configure(Tarsil_QuorinTrio_Document& d)
{
    // The channels get different values, here 10 and 90, and 5, 10 and 20 for the voltages below,
    // so that a payload sent under the wrong channel's command shows up.
    d.getPWM1().setValue(QuorinDriver_Trio_PWM::DutyCycle, 10);
    d.getPWM2().setValue(QuorinDriver_Trio_PWM::DutyCycle, 90);
    d.getPWMFrequency().setValue(QuorinDriver_Trio_PWMFrequency::Frequency, 5000);
    d.getVoltage1().setValue(QuorinDriver_Trio_Voltage::Voltage, 5.0);
    d.getVoltage2().setValue(QuorinDriver_Trio_Voltage::Voltage, 10.0);
    // The 20 V are also the worked example in commandSequences_data(), which expects the bytes
    // 3f1f for them.
    d.getVoltage3().setValue(QuorinDriver_Trio_Voltage::Voltage, 20.0);
    d.getVoltage3().setValue(QuorinDriver_Trio_Voltage::Frequency, 2.0);
    // Three different ranges make the payload 010203 show their order. Both apply and start send
    // it.
    d.getSampling().setValue(QuorinDriver_Trio_Sampling::ADC1Range, 1);
    d.getSampling().setValue(QuorinDriver_Trio_Sampling::ADC2Range, 2);
    d.getSampling().setValue(QuorinDriver_Trio_Sampling::ADC3Range, 3);
    d.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 200);
    d.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 0x203);
}

// One family under test: its Document and recording dispatcher, connected to a simulated
// supply where the family needs the instrument's identity or firmware version.
struct Run
{
    // Copied out of the dispatcher, which ends together with its Document when the run function
    // returns.
    QStringList sent;
    // Stays true for the families that run without a simulated supply. commandSequences() checks
    // it before the list, so a failed connection is reported as such and not as wrong commands.
    bool connected = true;
};

// Sets up a fresh Document and dispatcher, performs one operation and returns what was recorded.
// No reply is delivered, so the list holds what goes out without waiting for the instrument.
Run altoRun(const QString& operation)
{
    Tarsil_QuorinAlto_Document document;
    configure(document);
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher>>();
    dispatcher->setDocument(&document);
    // Requests are owned by address; the names make the owners comparable as text. They tell the
    // Document's reads, the dispatcher's start and the close apart, while the commands of apply
    // appear under none of the three.
    dispatcher->nameOwner(&document, QStringLiteral("doc"));
    dispatcher->nameOwner(dispatcher.get(), QStringLiteral("disp"));
    dispatcher->nameOwner(dispatcher->closeOwner(), QStringLiteral("close"));
    TarsilScriptActionList pre, post, stop;
    // The script actions write to the same list as the commands, so one comparison also checks
    // their place among the commands.
    pre << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("pre"));
    post << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("post-start"));
    stop << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("post-stop"));
    document.setPreStartActions(pre);
    document.setPostStartActions(post);
    document.setPostStopActions(stop);
    // The operation must be one of these names exactly; any other sends nothing and gives an empty
    // list.
    if (operation == "readAll")
        document.readAllFromDevice(dispatcher);
    else if (operation == "apply")
        document.applyToDevice(dispatcher);
    else if (operation == "start")
        dispatcher->start();
    else if (operation == "stop")
        dispatcher->requestStop();
    else if (operation == "finished")
        dispatcher->finished();
    else if (operation == "close")
        dispatcher->prepareForClose();
    return Run{dispatcher->sent};
}

// Works like altoRun(), but with a connected supply, because the form of the voltage payloads
// depends on the firmware version.
Run trioRun(const QString& operation, int firmwareMajor)
{
    // Declared first and so destroyed last: the dispatcher is given a plain pointer to the
    // supply's connection.
    ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion(firmwareMajor, 0));
    Tarsil_QuorinTrio_Document document;
    configure(document);
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinTrio_RequestDispatcher>>();
    // Has to come before the operation, or apply would have no firmware version from which to
    // choose the short or long voltage form.
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(&document);
    dispatcher->nameOwner(&document, QStringLiteral("doc"));
    dispatcher->nameOwner(dispatcher.get(), QStringLiteral("disp"));
    dispatcher->nameOwner(dispatcher->closeOwner(), QStringLiteral("close"));
    TarsilScriptActionList pre, post, stop;
    pre << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("pre"));
    post << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("post-start"));
    stop << boost::make_shared<LoggingAction>(&dispatcher->sent, QStringLiteral("post-stop"));
    document.setPreStartActions(pre);
    document.setPostStartActions(post);
    document.setPostStopActions(stop);
    if (operation == "readAll")
        document.readAllFromDevice(dispatcher);
    else if (operation == "apply")
        document.applyToDevice(dispatcher);
    else if (operation == "start")
        dispatcher->start();
    else if (operation == "stop")
        dispatcher->requestStop();
    else if (operation == "finished")
        dispatcher->finished();
    else if (operation == "close")
        dispatcher->prepareForClose();
    return Run{dispatcher->sent, supply.connected};
}

// Serves Wavo, Calma and Ondo, which need neither a connection nor script actions here. The types
// cannot be deduced from the operation name, so callers spell them out. For Calma and Ondo, start,
// stop and finished would run into the assertions checked further below.
template <class Document, class Dispatcher>
Run supplyRun(const QString& operation, const std::function<void(Document&)>& setUp)
{
    Document document;
    // An empty function is allowed and leaves the Document at its defaults.
    if (setUp)
        setUp(document);
    auto dispatcher = boost::make_shared<Recording<Dispatcher>>();
    dispatcher->setDocument(&document);
    dispatcher->nameOwner(&document, QStringLiteral("doc"));
    dispatcher->nameOwner(dispatcher.get(), QStringLiteral("disp"));
    dispatcher->nameOwner(dispatcher->closeOwner(), QStringLiteral("close"));
    if (operation == "readAll")
        document.readAllFromDevice(dispatcher);
    else if (operation == "apply")
        document.applyToDevice(dispatcher);
    else if (operation == "start")
        dispatcher->start();
    else if (operation == "stop")
        dispatcher->requestStop();
    else if (operation == "finished")
        dispatcher->finished();
    else if (operation == "close")
        dispatcher->prepareForClose();
    return Run{dispatcher->sent};
}

// Leaves out start, stop and finished, which this family answers with an assertion message, and so
// names no dispatcher owner either.
Run genericRun(const QString& operation, const QString& serial)
{
    ConnectedSupply supply(serial);
    Tarsil_QuorinGeneric_Document document;
    // The Document must know the model before it reads or applies, since both the choice of reads
    // and the command codes differ between models. The dispatcher learns it from the connection
    // set below.
    document.setModel(supply.connection->productId());
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinGeneric_RequestDispatcher>>();
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(&document);
    dispatcher->nameOwner(&document, QStringLiteral("doc"));
    dispatcher->nameOwner(dispatcher->closeOwner(), QStringLiteral("close"));
    if (operation == "readAll")
        document.readAllFromDevice(dispatcher);
    else if (operation == "apply")
        document.applyToDevice(dispatcher);
    else if (operation == "close")
        dispatcher->prepareForClose();
    return Run{dispatcher->sent, supply.connected};
}

} // namespace

// Lets QtTest carry the function in a table column and QFETCH take it out again. It must stand
// outside any namespace and after Run is defined.
Q_DECLARE_METATYPE(std::function<Run()>)

class tst_QuorinFrontEndCommands : public QObject
{
    Q_OBJECT
private slots:
    void commandSequences_data();
    void commandSequences();
    void ownedReadsAreNotRepeatedWhilePending_data();
    void ownedReadsAreNotRepeatedWhilePending();
    void runOperationsOfNonStreamingFamiliesAreProgrammingErrors();
    void closeIsAwaitedUntilItsRepliesAreHandled_data();
    void closeIsAwaitedUntilItsRepliesAreHandled();
    void closingWithoutInstrumentReturnsAtOnce();
};

// Fills one row per family and operation. A row holds a function that does the run later, so
// building the table sends nothing. The expected payloads come from separate Documents with the
// same settings, or are written out by hand.
void tst_QuorinFrontEndCommands::commandSequences_data()
{
    QTest::addColumn<std::function<Run()>>("run");
    QTest::addColumn<QStringList>("expected");

    // Alto.
    Tarsil_QuorinAlto_Document alto;
    configure(alto);
    // The rows run after this function has returned, so the pointer is captured by value; it
    // points to a string literal, which outlives them.
    const auto a = [](const char* op) { return std::function<Run()>([op] { return altoRun(op); }); };
    // The order matters beyond this row: ownedReadsAreNotRepeatedWhilePending() answers the first
    // request and expects 0x44 to go out again.
    QTest::newRow("alto read-all") << a("readAll")
        << QStringList{line(0x44, B(), "doc"), line(0x43, B(), "doc"), line(0x42, B(), "doc"),
                       line(0x45, B(), "doc"), line(0x46, B(), "doc")};
    // Eight commands. The reads 0x44 and 0x43 follow their set points directly and carry no owner
    // name, unlike the same reads in read-all, so they are not held back as duplicates.
    QTest::newRow("alto apply") << a("apply")
        << QStringList{line(0x27, B()), line(0x24, alto.getPWM().toRawData()), line(0x44, B()),
                       line(0x23, alto.getPWMFrequency().toRawData()), line(0x43, B()),
                       line(0x20, alto.getVoltage().toRawData(alto.getUserData(), alto.getPolarity())),
                       line(0x21, hex("01")), line(0x41, B())};
    // The line "post-start" follows the sending of the command, not its reply, as altoRun()
    // delivers none.
    QTest::newRow("alto start") << a("start")
        << QStringList{QStringLiteral("pre"),
                       line(0x22, alto.getSampling().toRawData(alto.getUserData(), alto.getPolarity()), "disp"),
                       QStringLiteral("post-start")};
    // The stop request alone does not run the post-stop actions; they come with finished(), which
    // in turn sends no command.
    QTest::newRow("alto stop") << a("stop") << QStringList{line(0x29, B())};
    QTest::newRow("alto finished") << a("finished") << QStringList{QStringLiteral("post-stop")};
    QTest::newRow("alto close") << a("close") << QStringList{line(0x27, B(), "close")};

    // Trio, with the short and the long set-point forms.
    Tarsil_QuorinTrio_Document trio;
    configure(trio);
    const auto t = [](const char* op, int major) {
        return std::function<Run()>([op, major] { return trioRun(op, major); });
    };
    // Seven reads, the number on which the duplicate test below relies.
    QTest::newRow("trio read-all") << t("readAll", 1)
        << QStringList{line(0x46, B(), "doc"), line(0x47, B(), "doc"), line(0x45, B(), "doc"),
                       line(0x44, B(), "doc"), line(0x4a, B(), "doc"), line(0x48, B(), "doc"),
                       line(0x49, B(), "doc")};
    // Both firmware versions give the same eleven commands in the same order. The version is
    // passed to the three voltage payloads and to nothing else.
    for (int major : {1, 2}) {
        const DeviceVersion firmware(major, 0);
        QTest::newRow(qPrintable(QStringLiteral("trio apply, firmware %1").arg(major))) << t("apply", major)
            << QStringList{line(0x26, trio.getPWM1().toRawData()), line(0x46, B()),
                           line(0x27, trio.getPWM2().toRawData()), line(0x47, B()),
                           line(0x25, trio.getPWMFrequency().toRawData()), line(0x45, B()),
                           line(0x30, B()),
                           line(0x21, trio.getVoltage1().toRawData(firmware)),
                           line(0x22, trio.getVoltage2().toRawData(firmware)),
                           line(0x23, trio.getVoltage3().toRawData(firmware)),
                           line(0x24, hex("010203"))};
    }
    // The voltage code of 20 V alone, then with waveform, frequency x 1000 and amplitude.
    QCOMPARE(trio.getVoltage3().toRawData(DeviceVersion(1, 0)), hex("3f1f")); // 20 / 40 x 65535 / 4.096 = 7999
    // 7999 is 0x1f3f, sent low byte first as 3f 1f. The long form takes seven bytes where the
    // short one takes two.
    QCOMPARE(trio.getVoltage3().toRawData(DeviceVersion(2, 0)).size(), 7);
    // Start repeats the ranges before the measurement itself. In 03c8000302 the 200 samples are c8
    // 00 and the sources 0x203 are 03 02, both low byte first.
    QTest::newRow("trio start") << t("start", 1)
        << QStringList{QStringLiteral("pre"), line(0x24, hex("010203"), "disp"),
                       line(0x29, hex("03c8000302"), "disp"), QStringLiteral("post-start")};
    QTest::newRow("trio stop") << t("stop", 1) << QStringList{line(0x33, B())};
    QTest::newRow("trio finished") << t("finished", 1) << QStringList{QStringLiteral("post-stop")};
    // Four separate commands, in the order that closeIsAwaitedUntilItsRepliesAreHandled_data()
    // lists as well; a change to the close has to be made in both places.
    QTest::newRow("trio close") << t("close", 1)
        << QStringList{line(0x2d, B(), "close"), line(0x2e, B(), "close"), line(0x2f, B(), "close"),
                       line(0x32, B(), "close")};

    // Wavo.
    typedef Tarsil_QuorinWavo_Document WD;
    typedef Tarsil_QuorinWavo_RequestDispatcher WR;
    // One function sets up both the Document for the expected bytes and the one inside each run,
    // which keeps the two equal.
    const std::function<void(WD&)> wavoSetUp = [](WD& d) {
        d.getSampling().setValue(QuorinDriver_Wavo_Sampling::SampleCount, 300);
        d.getVoltage().setValue(QuorinDriver_Wavo_Voltage::Offset, 12.5);
    };
    WD wavo;
    wavoSetUp(wavo);
    // Both lambdas copy the set-up function, since a reference to this local would dangle by the
    // time the rows run.
    const auto w = [wavoSetUp](const char* op) {
        return std::function<Run()>([op, wavoSetUp] { return supplyRun<WD, WR>(op, wavoSetUp); });
    };
    QTest::newRow("wavo read-all") << w("readAll") << QStringList{line(0x42, B(), "doc")};
    QTest::newRow("wavo apply") << w("apply") << QStringList{line(0x20, wavo.getVoltage().toRawData())};
    // 300 samples are 0x012c, low byte first 2c 01.
    QTest::newRow("wavo start") << w("start") << QStringList{line(0x21, hex("2c01"), "disp")};
    // Wavo accepts stop and finished but sends nothing for them, and supplyRun() sets no script
    // actions that could leave a line.
    QTest::newRow("wavo stop") << w("stop") << QStringList{};
    QTest::newRow("wavo finished") << w("finished") << QStringList{};
    QTest::newRow("wavo close") << w("close") << QStringList{line(0x23, B(), "close")};

    // Calma: the close sends 0 V whatever the set point is.
    typedef Tarsil_QuorinCalma_Document CD;
    typedef Tarsil_QuorinCalma_RequestDispatcher CR;
    const std::function<void(CD&)> calmaSetUp = [](CD& d) {
        d.getVoltage().setValue(QuorinDriver_Calma_Voltage::CoarseVoltage, 12000);
    };
    CD calma;
    calmaSetUp(calma);
    const auto c = [calmaSetUp](const char* op) {
        return std::function<Run()>([op, calmaSetUp] { return supplyRun<CD, CR>(op, calmaSetUp); });
    };
    // Guards the close row below: if the configured set point were itself six zero bytes, that row
    // could not tell 0 V from the set point. A failure here returns at once, so the rows after it
    // would not be added.
    QVERIFY(calma.getVoltage().toRawData() != QByteArray(6, '\0'));
    // Calma has nothing to read back, and neither has Ondo below.
    QTest::newRow("calma read-all") << c("readAll") << QStringList{};
    QTest::newRow("calma apply") << c("apply") << QStringList{line(0x20, calma.getVoltage().toRawData())};
    QTest::newRow("calma close") << c("close") << QStringList{line(0x20, hex("000000000000"), "close")};

    // Ondo.
    typedef Tarsil_QuorinOndo_Document OD;
    typedef Tarsil_QuorinOndo_RequestDispatcher OR;
    const std::function<void(OD&)> ondoSetUp = [](OD& d) {
        d.getVoltage().setValue(QuorinDriver_Ondo_Voltage::Offset, 20.0);
    };
    OD ondo;
    ondoSetUp(ondo);
    const auto o = [ondoSetUp](const char* op) {
        return std::function<Run()>([op, ondoSetUp] { return supplyRun<OD, OR>(op, ondoSetUp); });
    };
    QTest::newRow("ondo read-all") << o("readAll") << QStringList{};
    QTest::newRow("ondo apply") << o("apply") << QStringList{line(0x20, ondo.getVoltage().toRawData())};
    // Ondo closes with a command of its own and no payload, where Calma reuses its set-point
    // command with zeros.
    QTest::newRow("ondo close") << o("close") << QStringList{line(0x22, B(), "close")};

    // Generic: operations under each model's command codes.
    const auto g = [](const char* op, const char* serial) {
        return std::function<Run()>([op, serial] { return genericRun(op, QString::fromLatin1(serial)); });
    };
    // The serial number decides the model: ZKah01901 runs as 19/1 and ZKah02501 as 25/1. The same
    // operation then goes out under different codes, apply as 0x23 for one and 0x25 for the other.
    QTest::newRow("generic 19/1 read-all") << g("readAll", "ZKah01901")
        << QStringList{line(0x41, B(), "doc"), line(0x42, B(), "doc")};
    QTest::newRow("generic 25/1 read-all") << g("readAll", "ZKah02501")
        << QStringList{line(0x42, B(), "doc"), line(0x43, B(), "doc"), line(0x44, B(), "doc"),
                       line(0x41, B(), "doc")};
    QTest::newRow("generic 19/1 apply") << g("apply", "ZKah01901") << QStringList{line(0x23, B())};
    QTest::newRow("generic 25/1 apply") << g("apply", "ZKah02501") << QStringList{line(0x25, B())};
    // The same command as this model's apply; the owner is what tells them apart, and it is what
    // makes the close awaitable.
    QTest::newRow("generic 19/1 close") << g("close", "ZKah01901") << QStringList{line(0x23, B(), "close")};
    QTest::newRow("generic 25/1 close") << g("close", "ZKah02501") << QStringList{line(0x25, B(), "close")};
}

void tst_QuorinFrontEndCommands::commandSequences()
{
    QFETCH(std::function<Run()>, run);
    QFETCH(QStringList, expected);
    const Run result = run();
    QVERIFY(result.connected);
    QCOMPARE(result.sent, expected);
}

// Calma and Ondo have no rows, as their read-all sends nothing and they have no start.
void tst_QuorinFrontEndCommands::ownedReadsAreNotRepeatedWhilePending_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("alto") << "alto";
    QTest::newRow("trio") << "trio";
    QTest::newRow("generic") << "generic";
    QTest::newRow("wavo") << "wavo";
}

// A second read-all while the first reads are pending sends nothing; a second apply sends all
// again; once a reply has arrived, its read goes out again. A start whose command is still
// pending sends no second one.
void tst_QuorinFrontEndCommands::ownedReadsAreNotRepeatedWhilePending()
{
    QFETCH(QString, family);
    if (family == "alto") {
        Tarsil_QuorinAlto_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher>>();
        dispatcher->setDocument(&document);
        document.readAllFromDevice(dispatcher);
        document.readAllFromDevice(dispatcher);
        // Five reads from the first call and none from the second, as each is still pending for
        // the same owner.
        QCOMPARE(dispatcher->sent.count(), 5);
        document.applyToDevice(dispatcher);
        document.applyToDevice(dispatcher);
        // Two applies of eight commands each: without an owner nothing is suppressed.
        QCOMPARE(dispatcher->sent.count(), 5 + 16);
        // Answers the Document's read 0x44. The unowned 0x44 reads of the two applies remain
        // unanswered, yet do not hold back the next owned one.
        deliverReply(dispatcher.get(), dispatcher->requests.at(0), hex("0232"));
        document.readAllFromDevice(dispatcher);
        QCOMPARE(dispatcher->sent.count(), 5 + 16 + 1);
        // The owner appears without a name because this test calls no nameOwner(); the read is
        // still the Document's own.
        QCOMPARE(dispatcher->sent.last(), line(0x44, B()));
        dispatcher->start();
        dispatcher->start();
        // One more command for two starts, as the first is still pending.
        QCOMPARE(dispatcher->sent.count(), 5 + 16 + 2);
    } else if (family == "trio") {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        Tarsil_QuorinTrio_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinTrio_RequestDispatcher>>();
        dispatcher->setConnection(supply.connection.get());
        dispatcher->setDocument(&document);
        document.readAllFromDevice(dispatcher);
        document.readAllFromDevice(dispatcher);
        QCOMPARE(dispatcher->sent.count(), 7);
        document.applyToDevice(dispatcher);
        document.applyToDevice(dispatcher);
        // Eleven commands for each apply, again with none dropped.
        QCOMPARE(dispatcher->sent.count(), 7 + 22);
        dispatcher->start();
        dispatcher->start();
        // A Trio start consists of two commands, and the second start adds none. The unowned 0x24
        // of the applies does not count as a duplicate of the start's 0x24.
        QCOMPARE(dispatcher->sent.count(), 7 + 22 + 2);
    } else if (family == "wavo") {
        Tarsil_QuorinWavo_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinWavo_RequestDispatcher>>();
        dispatcher->setDocument(&document);
        dispatcher->start();
        dispatcher->start();
        QCOMPARE(dispatcher->sent.count(), 1);
        // The calibration read is the Document's own: a second read-all while it is pending
        // sends nothing.
        document.readAllFromDevice(dispatcher);
        document.readAllFromDevice(dispatcher);
        QCOMPARE(dispatcher->sent.count(), 2);
        // Request 0 is the start command. Its reply ends the wait, so the next start goes out as
        // the third command, while the calibration read is still pending.
        deliverReply(dispatcher.get(), dispatcher->requests.at(0), QByteArray());
        dispatcher->start();
        QCOMPARE(dispatcher->sent.count(), 3);
    } else {
        ConnectedSupply supply(QStringLiteral("ZKah02501"));
        Tarsil_QuorinGeneric_Document document;
        document.setModel(supply.connection->productId());
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinGeneric_RequestDispatcher>>();
        dispatcher->setConnection(supply.connection.get());
        dispatcher->setDocument(&document);
        document.readAllFromDevice(dispatcher);
        document.readAllFromDevice(dispatcher);
        // Four reads for the 25/1, none from the second call.
        QCOMPARE(dispatcher->sent.count(), 4);
        // A read whose post failed leaves nothing pending: the next read-all sends it again.
        dispatcher->clearPendingRequests();
        // From here on posts are answered with an error but still recorded. Neither read-all
        // leaves anything pending, so both send their four reads: 4 + 2 x 4 = 12.
        dispatcher->answer = DeviceResult(QStringLiteral("No device is open"), DeviceResult::Error, 3, 0);
        document.readAllFromDevice(dispatcher);
        document.readAllFromDevice(dispatcher);
        QCOMPARE(dispatcher->sent.count(), 12);
    }
}

// These families have no measurement run, so the three calls must each report an assertion message
// and then return normally.
void tst_QuorinFrontEndCommands::runOperationsOfNonStreamingFamiliesAreProgrammingErrors()
{
    Tarsil_QuorinCalma_RequestDispatcher calma;
    Tarsil_QuorinOndo_RequestDispatcher ondo;
    Tarsil_QuorinGeneric_RequestDispatcher generic;
    for (const char* name : {"Calma", "Ondo", "Generic"}) {
        for (const char* operation : {"start", "requestStop", "finished"}) {
            // An expected message that does not arrive fails the test, so these nine entries check
            // that each of the three calls reports for each of the three families.
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("ASSERT: \"no run for this family\" in Tarsil_Quorin%1_RequestDispatcher::%2")
                                                .arg(QLatin1String(name), QLatin1String(operation))));
        }
    }
    // The calls go through the common interface, as from a caller that does not know the family.
    // The list type is written out because three different pointer types would not let it be
    // deduced.
    for (PlotDataStream::IUSBDispatcher* dispatcher :
         std::initializer_list<PlotDataStream::IUSBDispatcher*>{&calma, &ondo, &generic}) {
        dispatcher->start();
        dispatcher->requestStop();
        dispatcher->finished();
    }
}

// The commands stand in the order of sending. For the Generic the family column holds the serial
// number, which the test uses to connect a supply of that model.
void tst_QuorinFrontEndCommands::closeIsAwaitedUntilItsRepliesAreHandled_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QList<int>>("commands");
    QTest::newRow("alto") << "alto" << QList<int>{0x27};
    QTest::newRow("trio") << "trio" << QList<int>{0x2d, 0x2e, 0x2f, 0x32};
    QTest::newRow("wavo") << "wavo" << QList<int>{0x23};
    QTest::newRow("calma") << "calma" << QList<int>{0x20};
    QTest::newRow("ondo") << "ondo" << QList<int>{0x22};
    QTest::newRow("generic 19/1") << "ZKah01901" << QList<int>{0x23};
    QTest::newRow("generic 25/1") << "ZKah02501" << QList<int>{0x25};
}

// Closes twice, answers the first close and then the second, and follows when the owner counts as
// pending and when it is announced as answered.
void tst_QuorinFrontEndCommands::closeIsAwaitedUntilItsRepliesAreHandled()
{
    QFETCH(QString, family);
    QFETCH(QList<int>, commands);
    // The family's dispatcher, recording what it would post; the Generic needs its model.
    std::unique_ptr<ConnectedSupply> supply;
    // Declared after the supply and so destroyed before it, since the Generic dispatcher is given
    // a plain pointer to the supply's connection.
    std::unique_ptr<TarsilRequestDispatcherBase> owned;
    std::function<void()> close;
    std::function<QList<DeviceICommRequestPtr>()> requests;
    // Ties both functions to the concrete recording type before the pointer is kept as its base
    // class. The request list is returned as a copy, so a list taken earlier does not grow with
    // later commands.
    const auto make = [&](auto* dispatcher) {
        owned.reset(dispatcher);
        close = [dispatcher] { dispatcher->prepareForClose(); };
        requests = [dispatcher] { return dispatcher->requests; };
    };
    if (family == "alto") {
        make(new Recording<Tarsil_QuorinAlto_RequestDispatcher>);
    } else if (family == "trio") {
        make(new Recording<Tarsil_QuorinTrio_RequestDispatcher>);
    } else if (family == "wavo") {
        make(new Recording<Tarsil_QuorinWavo_RequestDispatcher>);
    } else if (family == "calma") {
        make(new Recording<Tarsil_QuorinCalma_RequestDispatcher>);
    } else if (family == "ondo") {
        make(new Recording<Tarsil_QuorinOndo_RequestDispatcher>);
    } else {
        supply.reset(new ConnectedSupply(family));
        QVERIFY(supply->connected);
        auto* generic = new Recording<Tarsil_QuorinGeneric_RequestDispatcher>;
        // Must precede the close, whose command code depends on the connected model.
        generic->setConnection(supply->connection.get());
        make(generic);
    }
    TarsilRequestDispatcherBase& dispatcher = *owned;
    const void* const closeOwner = dispatcher.closeOwner();
    QList<const void*> answered;
    // Collects the announcements, so that the test can check both that none comes too early and
    // that there is exactly one at the end.
    connect(&dispatcher, &TarsilRequestDispatcherBase::ownerAnswered, this,
            [&](const void* owner) { answered << owner; });
    const auto commandsOf = [](const QList<DeviceICommRequestPtr>& list) {
        QList<int> bytes;
        for (const DeviceICommRequestPtr& request : list)
            bytes << quint8(request->command());
        return bytes;
    };

    close();
    const QList<DeviceICommRequestPtr> first = requests();
    QCOMPARE(commandsOf(first), commands);
    for (const DeviceICommRequestPtr& request : first)
        QCOMPARE(dispatcher.ownerOf(request->id()), closeOwner);
    QVERIFY(dispatcher.isPending(closeOwner));

    // Closing again sends everything again: nothing is dropped as a duplicate of the first
    // close, and it is this close's replies that are awaited.
    close();
    // Skips the requests of the first close. For the Trio there are eight by now: the first four
    // belong to the first close, the last four to this one.
    const QList<DeviceICommRequestPtr> second = requests().mid(first.size());
    QCOMPARE(commandsOf(second), commands);
    for (const DeviceICommRequestPtr& request : first)
        deliverReply(&dispatcher, request, QByteArray());
    QVERIFY(dispatcher.isPending(closeOwner));
    // The late replies to the first close neither end the wait nor announce anything.
    QCOMPARE(answered, QList<const void*>());

    // Pending until the last reply is handled, failed or not; then announced once.
    for (int i = 0; i < second.size(); ++i) {
        QVERIFY(dispatcher.isPending(closeOwner));
        // The first reply reports an error and the others succeed. A failed reply counts as
        // handled like any other; for a family with one close command it is also the last.
        deliverReply(&dispatcher, second[i], QByteArray(), i == 0 ? DeviceResult::Error : DeviceResult::Success);
    }
    QVERIFY(!dispatcher.isPending(closeOwner));
    QCOMPARE(answered, QList<const void*>{closeOwner});
    // The failure is remembered by its command, and the successful ones leave no entry: for the
    // Trio the set holds 0x2d alone.
    QCOMPARE(dispatcher.takeFailedCommands(closeOwner), QSet<char>{char(commands.first())});
}

// No instrument open: every post fails with the driver's message, nothing waits.
void tst_QuorinFrontEndCommands::closingWithoutInstrumentReturnsAtOnce()
{
    // Nothing is opened on this connection, so posts through it fail at once.
    USBConnectionState connection;
    Tarsil_QuorinAlto_RequestDispatcher alto;
    Tarsil_QuorinTrio_RequestDispatcher trio;
    Tarsil_QuorinWavo_RequestDispatcher wavo;
    Tarsil_QuorinCalma_RequestDispatcher calma;
    Tarsil_QuorinOndo_RequestDispatcher ondo;
    Tarsil_QuorinGeneric_RequestDispatcher generic;
    for (TarsilRequestDispatcherBase* dispatcher :
         std::initializer_list<TarsilRequestDispatcherBase*>{&alto, &trio, &wavo, &calma, &ondo, &generic})
        dispatcher->setConnection(&connection);
    // The error comes back as the result of the call itself, so there is no reply to wait for.
    QCOMPARE(alto.sendCommand(0x46, QByteArray(), &alto).message(), QString("No device is open"));
    // Without a connected model the Generic request has no command code: reported, still sent.
    const char* noModel = "ASSERT: \"0\" in QuorinDriver_Generic_CommRequest::commandFor";
    // Must be registered before the call that causes the message, and covers one message.
    QTest::ignoreMessage(QtWarningMsg, noModel);
    QCOMPARE(generic.sendOperation(12).message(), QString("No device is open"));
    alto.prepareForClose();
    trio.prepareForClose();
    wavo.prepareForClose();
    calma.prepareForClose();
    ondo.prepareForClose();
    // The entry above was used up by sendOperation(12). The close meets the same missing command
    // code and reports it once more, so it needs its own entry.
    QTest::ignoreMessage(QtWarningMsg, noModel);
    generic.prepareForClose();
    // Nothing could be posted: nothing is awaited.
    for (TarsilRequestDispatcherBase* dispatcher :
         std::initializer_list<TarsilRequestDispatcherBase*>{&alto, &trio, &wavo, &calma, &ondo, &generic})
        QVERIFY(!dispatcher->isPending(dispatcher->closeOwner()));
}

// The moc include below belongs to the Q_OBJECT class declared in this source file; without it the
// class would lack its meta-object code and not link.
QTEST_MAIN(tst_QuorinFrontEndCommands)
#include "tst_QuorinFrontEndCommands.moc"
