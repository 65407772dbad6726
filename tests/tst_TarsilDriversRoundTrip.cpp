// The Tarsil families' requests and blocks through the packet protocol to the simulated
// instrument and back: what is written is read back and decodes to the values sent.
#include "TarsilDriverTestSupport.h"
#include "TestWait.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "TestEventRecorder.h"
#include "sim/FtdiSimPacketLink.h"

#include "device/DevicePacketProtocol.h"
#include "device/DeviceRequestEvent.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/mod/Tarsil_Mod_DriverCommRequest.h"
#include "drivers/mod/Tarsil_Mod_DriverExtension.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"
#include "settings/XmlScriptResult.h"

#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

using namespace TarsilDriverTestSupport;

namespace {

// The values double as indexes into the names array in writtenBlocksReadBack_data(), so a new or
// reordered family must be matched there. They travel as plain int because the data columns are
// declared as int.
enum Family { Tarsil1, TarsilMod, Tarsil2 };

// Any value other than Tarsil1 and TarsilMod falls through to the Tarsil II set, so a family added
// to the enum needs its own case here and in makeRequest().
FtdiSimTarsilCommands::Ptr commandSet(int family)
{
    switch (family) {
    case Tarsil1:
        return FtdiSimTarsilCommands::tarsil1();
    case TarsilMod:
        return FtdiSimTarsilCommands::tarsilMod();
    default:
        return FtdiSimTarsilCommands::tarsil2();
    }
}

// Builds the request class of the given family, since each class brings its own expected reply
// length and error texts. Reads and actions pass an empty payload. The commands used here lie
// between 0x20 and 0x49, so the narrowing to char keeps their value whether or not char is signed.
DeviceICommRequestPtr makeRequest(int family, int command, const QByteArray& payload)
{
    switch (family) {
    case Tarsil1: {
        auto request = boost::make_shared<Tarsil_I_DriverCommRequest>(char(command));
        request->setPayload(payload);
        return request;
    }
    case TarsilMod: {
        auto request = boost::make_shared<Tarsil_Mod_DriverCommRequest>(char(command));
        request->setPayload(payload);
        return request;
    }
    default: {
        auto request = boost::make_shared<Tarsil_II_DriverCommRequest>(char(command));
        request->setPayload(payload);
        return request;
    }
    }
}

} // namespace

// Qt Test runs each private slot as a test, except that init() and cleanup() wrap every test and
// every data row, and a slot ending in _data supplies the rows for its namesake.
class tst_TarsilDriversRoundTrip : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void writtenBlocksReadBack_data();
    void writtenBlocksReadBack();
    void readsDecodeToDefaults();
    void tarsil1PwmAndCalibration();
    void tarsilModRunSetupAndExtension();
    void tarsil2OutputsTriggerAndCalibration();
    void refusedCommandsCarryTheFamilyTexts_data();
    void refusedCommandsCarryTheFamilyTexts();
    void postedReadArrivesAsEvent();

private:
    // Returns the outcome directly; the reply bytes are left on the request, so a caller that
    // needs them must keep its own pointer to it.
    DeviceResult exchange(const DeviceICommRequestPtr& request)
    {
        return m_protocol->exchange(request);
    }
    // Needs the link that init() creates, and must run before the first exchange of a test. The
    // set is kept in a member so that a test can still change its blocks after installing it, as
    // the Tarsil Mod test does.
    void install(int family)
    {
        m_commands = commandSet(family);
        m_commands->install(*m_link->instrument);
    }

    std::unique_ptr<FtdiSimPacketLink> m_link;
    DeviceISocketPtr m_socket;
    std::unique_ptr<DevicePacketProtocol> m_protocol;
    FtdiSimTarsilCommands::Ptr m_commands;
};

// Runs again before each data row, so blocks written by one row cannot leak into the next. If the
// socket fails to open, QVERIFY returns before the protocol is created and Qt Test does not run
// the test body.
void tst_TarsilDriversRoundTrip::init()
{
    m_link.reset(new FtdiSimPacketLink);
    m_socket = m_link->openSocket();
    QVERIFY(m_socket);
    m_protocol.reset(new DevicePacketProtocol);
    m_protocol->attach(m_socket);
}

// Tears down in reverse order of use: the protocol is attached to the socket, the socket came from
// the link, and the command set was installed on the link's instrument. Qt Test calls this after a
// failed test too.
void tst_TarsilDriversRoundTrip::cleanup()
{
    m_protocol.reset();
    m_socket.reset();
    m_link.reset();
    m_commands.reset();
}

void tst_TarsilDriversRoundTrip::writtenBlocksReadBack_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("read");
    QTest::addColumn<QByteArray>("block");

    // Gives 5, 42, 79, 116, 153 and so on, modulo 256. Because 37 is odd, no value repeats within
    // 256 bytes, so even in the 150-byte block a swapped, shifted or dropped byte shows up in the
    // comparison.
    auto sequence = [](int length) {
        QByteArray bytes;
        for (int i = 0; i < length; ++i)
            bytes.append(char(i * 37 + 5));
        return bytes;
    };
    const struct
    {
        int family;
        int write;
        int read;
        int length;
    } rows[] = {
        {Tarsil1, 0x20, 0x40, 8},   {Tarsil1, 0x21, 0x41, 5},   {Tarsil1, 0x23, 0x42, 2},
        {Tarsil1, 0x24, 0x43, 7},   {Tarsil1, 0x25, 0x44, 100}, {TarsilMod, 0x20, 0x40, 4},
        {Tarsil2, 0x20, 0x40, 13},  {Tarsil2, 0x21, 0x41, 4},   {Tarsil2, 0x22, 0x42, 4},
        {Tarsil2, 0x23, 0x43, 3},   {Tarsil2, 0x24, 0x44, 3},   {Tarsil2, 0x25, 0x45, 7},
        {Tarsil2, 0x26, 0x46, 7},   {Tarsil2, 0x27, 0x47, 6},   {Tarsil2, 0x28, 0x49, 4},
        {Tarsil2, 0x29, 0x48, 150},
    };
    const char* names[] = {"Tarsil I", "Tarsil Mod", "Tarsil II"};
    for (const auto& row : rows) {
        // Produces row names such as "Tarsil I 0x23 then 0x42".
        QTest::addRow("%s 0x%x then 0x%x", names[row.family], row.write, row.read)
            << row.family << row.write << row.read << sequence(row.length);
    }
}

void tst_TarsilDriversRoundTrip::writtenBlocksReadBack()
{
    QFETCH(int, family);
    QFETCH(int, write);
    QFETCH(int, read);
    QFETCH(QByteArray, block);
    install(family);

    const DeviceICommRequestPtr writeRequest = makeRequest(family, write, block);
    QVERIFY(exchange(writeRequest).isOk());
    // An accepted write is answered by a status alone, without data.
    QVERIFY(writeRequest->returnData().isEmpty());

    const DeviceICommRequestPtr readRequest = makeRequest(family, read, QByteArray());
    QVERIFY(exchange(readRequest).isOk());
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(readRequest->returnData().toHex(' '), block.toHex(' '));
    // Ties the length in the table to the length the request class itself expects for this read
    // command.
    QCOMPARE(readRequest->returnData().size(), readRequest->getExpectedReturnDataCount());
}

void tst_TarsilDriversRoundTrip::readsDecodeToDefaults()
{
    // A fresh instrument answers every read with a block of the reply length.
    const struct
    {
        int family;
        QList<int> reads;
    } families[] = {
        {Tarsil1, {0x40, 0x41, 0x42, 0x43, 0x44}},
        {TarsilMod, {0x40, 0x41}},
        {Tarsil2, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}},
    };
    // All three sets go onto the same instrument in turn, because init() runs only once for this
    // test. The check covers the status and the reply length.
    for (const auto& entry : families) {
        install(entry.family);
        for (int read : entry.reads) {
            const DeviceICommRequestPtr request = makeRequest(entry.family, read, QByteArray());
            // The loop has no data rows to name a failing case, so the message carries the command
            // in hex, for example 43.
            QVERIFY2(exchange(request).isOk(), qPrintable(QString::number(read, 16)));
            QCOMPARE(request->returnData().size(), request->getExpectedReturnDataCount());
        }
    }
}

void tst_TarsilDriversRoundTrip::tarsil1PwmAndCalibration()
{
    install(Tarsil1);

    Tarsil_I_DriverPWM pwm;
    pwm.setValue(Tarsil_I_DriverPWM::Mode, 4);
    pwm.setValue(Tarsil_I_DriverPWM::State, true);
    pwm.setValue(Tarsil_I_DriverPWM::DutyCycle, 75);
    const DeviceICommRequestPtr write = makeRequest(Tarsil1, 0x23, pwm.toRawData());
    QVERIFY(exchange(write).isOk());
    const DeviceICommRequestPtr read = makeRequest(Tarsil1, 0x42, QByteArray());
    QVERIFY(exchange(read).isOk());
    // Each string is index=type:value, decoded from the bytes read back and not from the object
    // that was sent. Mode 4, duty cycle 75 and state true return at indexes 0, 2 and 3.
    QCOMPARE(describe(Tarsil_I_DriverPWM(read->returnData()), {0, 2, 3}),
             QStringList({"0=int:4", "2=int:75", "3=bool:true"}));

    Tarsil_I_DriverDAC dac;
    dac.setValue(Tarsil_I_DriverDAC::Offset, -2.5);
    dac.setValue(Tarsil_I_DriverDAC::Frequency, 440.0);
    QVERIFY(exchange(makeRequest(Tarsil1, 0x24, dac.toRawData())).isOk());
    const DeviceICommRequestPtr readDac = makeRequest(Tarsil1, 0x43, QByteArray());
    QVERIFY(exchange(readDac).isOk());
    // The frequency set as 440.0 comes back as an int, while the offset keeps its fraction.
    // Indexes 0 and 3 are not set by this test.
    QCOMPARE(describe(Tarsil_I_DriverDAC(readDac->returnData()), {0, 2, 3, 4}),
             QStringList({"0=int:2", "2=int:440", "3=double:1", "4=double:-2.5"}));

    Tarsil_I_DriverUserData calibration;
    calibration.setZeroOffset(1, 0, 2, -12.34);
    calibration.setScaleCorrection(0, 1, 3, 0.0006123);
    QVERIFY(exchange(makeRequest(Tarsil1, 0x25, calibration.toRawData())).isOk());
    const DeviceICommRequestPtr readCalibration = makeRequest(Tarsil1, 0x44, QByteArray());
    QVERIFY(exchange(readCalibration).isOk());
    const Tarsil_I_DriverUserData decoded(readCalibration->returnData());
    // The block holds less precision than the setters accept: -12.34 returns as -12.3 and
    // 0.0006123 as 0.000612. QCOMPARE tolerates only a tiny relative difference between doubles,
    // so the rounded values have to be expected here.
    QCOMPARE(decoded.zeroOffset(1, 0, 2), -12.3);
    QCOMPARE(decoded.scaleCorrection(0, 1, 3), 0.000612);
    // This entry was never set, so it shows that writing one correction leaves another at its
    // initial value.
    QCOMPARE(decoded.scaleCorrection(0, 0, 0), 0.004882);
}

void tst_TarsilDriversRoundTrip::tarsilModRunSetupAndExtension()
{
    install(TarsilMod);

    Tarsil_Mod_DriverSampling sampling;
    sampling.setValue(Tarsil_Mod_DriverSampling::RunCode, 4);
    sampling.setValue(Tarsil_Mod_DriverSampling::Flag, true);
    sampling.setValue(Tarsil_Mod_DriverSampling::Count, 10000);
    QVERIFY(exchange(makeRequest(TarsilMod, 0x20, sampling.toRawData())).isOk());
    const DeviceICommRequestPtr read = makeRequest(TarsilMod, 0x40, QByteArray());
    QVERIFY(exchange(read).isOk());
    QCOMPARE(describe(Tarsil_Mod_DriverSampling(read->returnData()), {0, 1, 2}),
             QStringList({"0=int:4", "1=int:10000", "2=bool:true"}));

    // These commands carry no payload and only their acceptance is checked.
    for (int action : {0x22, 0x23, 0x21})
        QVERIFY(exchange(makeRequest(TarsilMod, action, QByteArray())).isOk());

    // The block is placed straight into the installed set instead of being written by a command.
    // The value 5 must then decode to both the number and its text.
    m_commands->setBlock(0x41, QByteArray(1, char(5)));
    const DeviceICommRequestPtr extension = makeRequest(TarsilMod, 0x41, QByteArray());
    QVERIFY(exchange(extension).isOk());
    QCOMPARE(describe(Tarsil_Mod_DriverExtension(extension->returnData()), {0, 1}),
             QStringList({"0=int:5", "1=QString:RC charge/discharge"}));
}

void tst_TarsilDriversRoundTrip::tarsil2OutputsTriggerAndCalibration()
{
    install(Tarsil2);

    // A timed output goes out with its inverted state; the read-back on top of the current
    // settings keeps the timer's own values.
    XmlScriptResult result;
    // Parsing reports through result, which is checked before the timer is used.
    const Tarsil_II_DriverPWM timer(element("<timer2 State=\"true\" Seconds=\"10\"/>"),
                                    Tarsil_II_DriverPWM::KindTimer, result);
    QVERIFY(result.ok);
    QVERIFY(exchange(makeRequest(Tarsil2, 0x24, timer.toRawData(false))).isOk());
    QVERIFY(exchange(makeRequest(Tarsil2, 0x2A, QByteArray())).isOk());
    const DeviceICommRequestPtr readPwm = makeRequest(Tarsil2, 0x44, QByteArray());
    QVERIFY(exchange(readPwm).isOk());
    // The timer is passed in again as the current settings for the decode; the 10 at index 4 is
    // the Seconds value from the XML.
    QCOMPARE(describe(Tarsil_II_DriverPWM(readPwm->returnData(), timer), {0, 1, 2, 3, 4, 5}),
             QStringList({"0=int:4", "1=int:0", "2=bool:false", "3=int:0", "4=int:10",
                          "5=bool:true"}));

    Tarsil_II_DriverDAC dac;
    dac.setValue(Tarsil_II_DriverDAC::Frequency, 250.5);
    dac.setValue(Tarsil_II_DriverDAC::Amplitude, 2.0);
    dac.setValue(Tarsil_II_DriverDAC::Offset, -1.0);
    QVERIFY(exchange(makeRequest(Tarsil2, 0x26, dac.toRawData())).isOk());
    const DeviceICommRequestPtr readDac = makeRequest(Tarsil2, 0x46, QByteArray());
    QVERIFY(exchange(readDac).isOk());
    QCOMPARE(describe(Tarsil_II_DriverDAC(readDac->returnData()), {0, 2, 3, 4, 5, 6}),
             QStringList({"0=int:2", "2=double:250.5", "3=double:2", "4=double:-1",
                          "5=double:-1", "6=double:1"}));

    Tarsil_II_DriverTriggerLevel trigger;
    trigger.setValue(Tarsil_II_DriverTriggerLevel::ADCLevel, -1000);
    trigger.setValue(Tarsil_II_DriverTriggerLevel::EventEdge, 0);
    QVERIFY(exchange(makeRequest(Tarsil2, 0x27, trigger.toRawData())).isOk());
    const DeviceICommRequestPtr readTrigger = makeRequest(Tarsil2, 0x47, QByteArray());
    QVERIFY(exchange(readTrigger).isOk());
    // Only the level and the edge were set; 2000 and 1 are what the other two fields hold by
    // default. The level of -1000 also proves that the sign survives the trip.
    QCOMPARE(describe(Tarsil_II_DriverTriggerLevel(readTrigger->returnData()), {0, 1, 2, 3}),
             QStringList({"0=int:0", "1=int:2000", "2=int:1", "3=int:-1000"}));

    typedef Tarsil_II_DriverUserData::CalibrationKey Key;
    Tarsil_II_DriverUserData calibration;
    calibration.setScaleCorrection(Key(0, 1, 3, true), 0.0005);
    calibration.setZeroOffset(Key(1, 0, 1, false), -12.5);
    QVERIFY(exchange(makeRequest(Tarsil2, 0x29, calibration.toRawData())).isOk());
    const DeviceICommRequestPtr readCalibration = makeRequest(Tarsil2, 0x48, QByteArray());
    QVERIFY(exchange(readCalibration).isOk());
    const Tarsil_II_DriverUserData decoded(readCalibration->returnData());
    // Read with a key whose third part is 2, though the value was stored under 3: the test expects
    // both keys to reach the same entry. The zero offset below does likewise with 1 and 0.
    QCOMPARE(decoded.voltsPerCount(Key(0, 1, 2, true)), 0.0005);
    QCOMPARE(decoded.zeroOffset(Key(1, 0, 0, false)), -12.5);
}

// A status of -1 means that no reply is forced and the command set itself must refuse, here
// because the block is 1 byte instead of 2, or 8 instead of 7. Status 100 appears for two families
// with different texts, so the message depends on the family as well as the number.
void tst_TarsilDriversRoundTrip::refusedCommandsCarryTheFamilyTexts_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString notRecognised = QStringLiteral("Instruction was not recognised by target device");
    QTest::newRow("Tarsil I write of a short block")
        << int(Tarsil1) << 0x23 << QByteArray(1, '\0') << -1 << notRecognised;
    QTest::newRow("Tarsil I busy") << int(Tarsil1) << 0x20 << QByteArray(8, '\0') << 2
                                   << QStringLiteral("Target device is busy");
    QTest::newRow("Tarsil I analog channel")
        << int(Tarsil1) << 0x43 << QByteArray() << 100
        << QStringLiteral("Usnupported analog channel function");
    QTest::newRow("Tarsil Mod measurement busy")
        << int(TarsilMod) << 0x20 << QByteArray(4, '\0') << 100
        << QStringLiteral("Measurement is busy");
    QTest::newRow("Tarsil Mod too many samples")
        << int(TarsilMod) << 0x40 << QByteArray() << 101 << QStringLiteral("Too many samples");
    // A status without a text of its own is reported with its number in the message.
    QTest::newRow("Tarsil II corrupted")
        << int(Tarsil2) << 0x2C << QByteArray() << 7
        << QStringLiteral("Instruction stream was corrupted (unexpected return value [7])");
    QTest::newRow("Tarsil II write with a long block")
        << int(Tarsil2) << 0x25 << QByteArray(8, '\0') << -1 << notRecognised;
}

void tst_TarsilDriversRoundTrip::refusedCommandsCarryTheFamilyTexts()
{
    QFETCH(int, family);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, status);
    QFETCH(QString, message);
    install(family);
    // The guard also keeps -1 from being cast to quint8, which would turn it into status 255.
    if (status >= 0) // the instrument answers this status instead of its command set
        m_link->instrument->setReply(quint8(command), QByteArray(), quint8(status));

    const DeviceICommRequestPtr request = makeRequest(family, command, payload);
    const DeviceResult result = exchange(request);
    QVERIFY(!result.isOk());
    QCOMPARE(result.message(), message);
    // The failure must be found both in the returned result and on the request, because a caller
    // may hold only the request.
    QCOMPARE(request->result().message(), message);
    QVERIFY(request->returnData().isEmpty());
}

void tst_TarsilDriversRoundTrip::postedReadArrivesAsEvent()
{
    install(Tarsil2);
    TestEventRecorder recorder;
    const DeviceICommRequestPtr read = makeRequest(Tarsil2, 0x40, QByteArray());
    m_protocol->post(read, &recorder);
    // post() delivers its outcome as an event, so the test has to keep the event loop running
    // until the recorder has seen one or the limit expires.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    const TestEventRecorder::Record record = recorder.ofType(DeviceRequestEvent::EventType).first();
    QVERIFY(record.result.isOk());
    // Nothing was written before, so this is the block the command set starts with: 13 bytes, the
    // length listed for 0x40 in the round-trip table. fromHex() skips the spaces.
    QCOMPARE(record.request->returnData().toHex(' '),
             QByteArray::fromHex("06000000 00e80300 00000000 00").toHex(' '));
}

// A QCoreApplication is enough, since the posted request needs an event loop but no window system.
QTEST_GUILESS_MAIN(tst_TarsilDriversRoundTrip)
#include "tst_TarsilDriversRoundTrip.moc"
