// What the window shows was read at this connection, on simulated instruments of every family:
// after "Main menu" (a Tarsil Mod: a replug) with every read left unanswered, each value set of the
// Document whose read that connection sent (as the instrument received it) holds nothing the
// last connection read, and every other one (a Tarsil II's stopwatch, an Alto's polarity, set
// anew before) what it held; a supply panel opened again shows its state as not read
// (empty fields, "State not read") until the supply answers; a number panel whose instrument's
// calibration could not be read says "Values uncalibrated", as the graph and supply panels do.
// What was set and is not read again stays: with "-script", a value set on a panel that the
// script does not set is what the reopened script writes after a replug.
#include "MainWindowTestSupport.h"
#include "PanelTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "controls/TarsilPSUWidget.h"
#include "controls/TarsilPWMWidget.h"
#include "device/DeviceProtocolSettings.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/mod/Tarsil_Mod_DebugWidget.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/panels/TarsilNumberWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "ui/UIWidgetFor.h"

#include <QDataStream>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <functional>
#include <memory>
#include <type_traits>

using namespace MainWindowTestSupport;

namespace {

const int LimitMs = TestWait::LimitMs;

// Every family reads with the command bytes 0x40 to 0x4f.
const int FirstRead = 0x40;
const int LastRead = 0x4f;

// An unanswered read ends at this time-out, so that the reads of a connection whose instrument
// answers none of them end long before their ceiling.
const int MutedReplyTimeoutMs = 1000;

const QString StateNotRead = QStringLiteral("State not read");
const QString Uncalibrated = QStringLiteral("Values uncalibrated");

template <class Set, class = void>
struct HasRawData : std::false_type
{
};

template <class Set>
struct HasRawData<Set, std::void_t<decltype(std::declval<const Set&>().toRawData())>> : std::true_type
{
};

template <class Set, class = void>
struct HasValues : std::false_type
{
};

template <class Set>
struct HasValues<Set, std::void_t<decltype(std::declval<Set&>().setValue(0, QVariant()))>> : std::true_type
{
};

// A value set as bytes: its block as the instrument keeps it, else its values, else its text.
template <class Set>
QByteArray bytesOf(const Set& set)
{
    if constexpr (HasRawData<Set>::value) {
        return set.toRawData();
    } else if constexpr (HasValues<Set>::value) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        set.write(stream);
        return bytes;
    } else {
        return set.toString().toUtf8();
    }
}

// Changes the first value of the set that is a number or a switch, as a panel or a script
// would; false when it has none.
template <class Set>
bool changeOne(Set& set)
{
    if constexpr (HasValues<Set>::value) {
        for (int id = 0; id < 32; ++id) {
            const QVariant v = set.value(id);
            QVariant changed;
            switch (int(v.type())) {
            case QVariant::Bool: changed = !v.toBool(); break;
            case QVariant::Int:
            case QVariant::UInt:
            case QVariant::LongLong:
            case QVariant::ULongLong:
                changed = v.toLongLong() + 1;
                changed.convert(int(v.type()));
                break;
            case QVariant::Double: changed = v.toDouble() + 1; break;
            default: continue;
            }
            set.setValue(id, changed);
            return true;
        }
        return false;
    } else {
        Q_UNUSED(set);
        return false;
    }
}

// A value set of the connected family's Document: the setting its read fills (the family's
// name for a read command, TarsilFamilies::settingName; empty where no read of the family
// fills it), its bytes and a change of it. The supply state, which the supply panel shows, is
// looked at there.
struct ValueSet
{
    QString name;
    QString read;
    std::function<QByteArray(TarsilContext&)> bytes;
    std::function<bool(TarsilContext&)> change;
    // Whether the set holds what a read in vain leaves; unset: what a Document that never read
    // anything holds.
    std::function<bool(TarsilContext&)> leftUnread = nullptr;
};

template <class Get>
ValueSet valueSet(const char* name, const char* read, Get get)
{
    return ValueSet{QString::fromLatin1(name), QString::fromLatin1(read),
                    [get](TarsilContext& c) { return bytesOf(get(c)); }, [get](TarsilContext& c) { return changeOne(get(c)); }};
}

// Every value set of the connected family's Document, with the read that fills it. A Generic
// model keeps a polarity and a calibration for each only where it has a polarity switch; a
// Tarsil Mod's sampling is what its board's panel sets each time it comes.
QList<ValueSet> valueSets(TarsilContext& connected)
{
    typedef TarsilContext C;
    switch (connected.deviceType) {
    case C::TarsilI:
        return {valueSet("sampling", "sampling", [](C& c) -> auto& { return c.tarsilI.document.getSampling(); }),
                valueSet("stopwatch", "stopwatch", [](C& c) -> auto& { return c.tarsilI.document.getStopwatch(); }),
                valueSet("PWM", "PWM output", [](C& c) -> auto& { return c.tarsilI.document.getPWM(); }),
                valueSet("DAC", "signal generator", [](C& c) -> auto& { return c.tarsilI.document.getDAC(); }),
                valueSet("user data", "calibration", [](C& c) -> auto& { return c.tarsilI.document.getUserData(); })};
    case C::TarsilII:
        return {valueSet("sampling", "sampling", [](C& c) -> auto& { return c.tarsilII.document.getSampling(); }),
                valueSet("stopwatch", "stopwatch", [](C& c) -> auto& { return c.tarsilII.document.getStopwatch(); }),
                valueSet("PWM frequency", "PWM frequency",
                         [](C& c) -> auto& { return c.tarsilII.document.getPWMFrequency(); }),
                valueSet("PWM 1", "PWM output 1", [](C& c) -> auto& { return c.tarsilII.document.getPWM1(); }),
                valueSet("PWM 2", "PWM output 2", [](C& c) -> auto& { return c.tarsilII.document.getPWM2(); }),
                valueSet("DAC 1", "signal generator 1", [](C& c) -> auto& { return c.tarsilII.document.getDAC1(); }),
                valueSet("DAC 2", "signal generator 2", [](C& c) -> auto& { return c.tarsilII.document.getDAC2(); }),
                valueSet("trigger level", "trigger level",
                         [](C& c) -> auto& { return c.tarsilII.document.getTriggerLevel(); }),
                valueSet("user data", "calibration", [](C& c) -> auto& { return c.tarsilII.document.getUserData(); }),
                valueSet("DAC calibration", "signal generator calibration",
                         [](C& c) -> auto& { return c.tarsilII.document.getDACCalibration(); })};
    case C::QuorinAlto:
        return {valueSet("sampling", "sampling", [](C& c) -> auto& { return c.quorinAlto.document.getSampling(); }),
                valueSet("voltage", "voltage", [](C& c) -> auto& { return c.quorinAlto.document.getVoltage(); }),
                valueSet("polarity", "polarity", [](C& c) -> auto& { return c.quorinAlto.document.getPolarity(); }),
                valueSet("PWM", "PWM output", [](C& c) -> auto& { return c.quorinAlto.document.getPWM(); }),
                valueSet("PWM frequency", "PWM frequency",
                         [](C& c) -> auto& { return c.quorinAlto.document.getPWMFrequency(); }),
                valueSet("user data", "calibration", [](C& c) -> auto& { return c.quorinAlto.document.getUserData(); })};
    case C::QuorinGeneric:
    case C::QuorinGeneric2:
        if (!connected.quorinGeneric.document.getModel().hasPolarity())
            return {valueSet("user data", "calibration",
                             [](C& c) -> auto& { return c.quorinGeneric.document.getUserData(); }),
                    valueSet("voltage", "voltage", [](C& c) -> auto& { return c.quorinGeneric.document.getVoltage(); })};
        return {valueSet("positive user data", "calibration of the positive output",
                         [](C& c) -> auto& { return c.quorinGeneric.document.getPositiveUserData(); }),
                valueSet("negative user data", "calibration of the negative output",
                         [](C& c) -> auto& { return c.quorinGeneric.document.getNegativeUserData(); }),
                valueSet("voltage", "voltage", [](C& c) -> auto& { return c.quorinGeneric.document.getVoltage(); }),
                valueSet("polarity", "polarity", [](C& c) -> auto& { return c.quorinGeneric.document.getPolarity(); })};
    case C::QuorinTrio:
        return {valueSet("HV bus", "", [](C& c) -> auto& { return c.quorinTrio.document.getHVBus(); }),
                valueSet("voltage 1", "voltage 1", [](C& c) -> auto& { return c.quorinTrio.document.getVoltage1(); }),
                valueSet("voltage 2", "voltage 2", [](C& c) -> auto& { return c.quorinTrio.document.getVoltage2(); }),
                valueSet("voltage 3", "voltage 3", [](C& c) -> auto& { return c.quorinTrio.document.getVoltage3(); }),
                valueSet("PWM 1", "PWM output 1", [](C& c) -> auto& { return c.quorinTrio.document.getPWM1(); }),
                valueSet("PWM 2", "PWM output 2", [](C& c) -> auto& { return c.quorinTrio.document.getPWM2(); }),
                valueSet("PWM frequency", "PWM frequency",
                         [](C& c) -> auto& { return c.quorinTrio.document.getPWMFrequency(); }),
                valueSet("sampling", "sampling", [](C& c) -> auto& { return c.quorinTrio.document.getSampling(); }),
                valueSet("measurement", "measurement",
                         [](C& c) -> auto& { return c.quorinTrio.document.getRunMeasurement(); }),
                valueSet("user data", "calibration", [](C& c) -> auto& { return c.quorinTrio.document.getUserData(); })};
    case C::QuorinCalma:
        return {valueSet("voltage", "", [](C& c) -> auto& { return c.quorinCalma.document.getVoltage(); })};
    case C::QuorinOndo:
        return {valueSet("voltage", "", [](C& c) -> auto& { return c.quorinOndo.document.getVoltage(); })};
    case C::QuorinWavo:
        return {valueSet("voltage", "voltage", [](C& c) -> auto& { return c.quorinWavo.document.getVoltage(); }),
                valueSet("current calibration", "current calibration",
                         [](C& c) -> auto& { return c.quorinWavo.document.getCurrentCalibration(); }),
                valueSet("sampling", "", [](C& c) -> auto& { return c.quorinWavo.document.getSampling(); })};
    case C::TarsilMod:
    {
        // A board read in vain names no board, of no type.
        ValueSet extension =
            valueSet("extension", "extension board", [](C& c) -> auto& { return c.tarsilMod.document.getExtension(); });
        extension.leftUnread = [](C& c) {
            const Tarsil_Mod_DriverExtension& board = c.tarsilMod.document.getExtension();
            return !board.value(Tarsil_Mod_DriverExtension::Type).isValid()
                   && board.value(Tarsil_Mod_DriverExtension::Name).toString().isEmpty();
        };
        return {extension};
    }
    default: break;
    }
    return {};
}

// The read command of a setting of the connected family; -1 for none.
int readCommand(TarsilContext& c, const QString& setting)
{
    for (int command = 0; !setting.isEmpty() && command < 256; ++command) {
        if (TarsilFamilies::settingName(c, c.deviceType, char(command)) == setting)
            return command;
    }
    return -1;
}

// The command bytes of the requests the instrument received from index on.
QSet<int> receivedFrom(const FtdiSimPacketInstrument& instrument, int from)
{
    QSet<int> commands;
    const QList<FtdiSimPacketInstrument::Request> requests = instrument.requests();
    for (int i = from; i < requests.size(); ++i)
        commands << requests[i].command;
    return commands;
}

// Each value set's bytes, by name.
QMap<QString, QByteArray> bytesOfAll(TarsilContext& c)
{
    QMap<QString, QByteArray> values;
    for (const ValueSet& set : valueSets(c))
        values.insert(set.name, set.bytes(c));
    return values;
}

// The same of a Document that never read anything, of the connected family and model.
QMap<QString, QByteArray> unreadValues(TarsilContext& connected)
{
    TarsilContext fresh;
    fresh.deviceType = connected.deviceType;
    fresh.quorinGeneric.document.setModel(connected.connectionState.productId());
    return bytesOfAll(fresh);
}

// The label under widget that reads text and is shown, null without one.
QLabel* visibleLabel(QWidget* widget, const QString& text)
{
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
}

// The texts of the supply panel's fields that the user cannot edit: the values of its state.
QStringList stateFields(TarsilPSUWidget* supply)
{
    QStringList texts;
    for (QLineEdit* field : supply->findChildren<QLineEdit*>()) {
        if (dynamic_cast<UIWidgetFor<QLineEdit>*>(field) && (field->isReadOnly() || !field->isEnabled()))
            texts << field->text();
    }
    return texts;
}

// Whether the panel area shows a panel of this kind.
template <class Panel>
bool shows(TarsilMainWindow& window)
{
    for (QWidget* panel : window.mainWidget()->panels()) {
        if (dynamic_cast<Panel*>(panel))
            return true;
    }
    return false;
}

QPushButton* button(QWidget* panel, const QString& text)
{
    for (QPushButton* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// An example script of the family.
QString example(const QString& family, const QString& name)
{
    return QStringLiteral(TARSIL_EXAMPLES_DIR "/%1/%2").arg(family, name);
}

// The window, shown, on the simulated instrument: its list offers the family's example scripts;
// with commandLine, it opens script with "-script" instead.
std::unique_ptr<TarsilMainWindow> windowFor(const QString& folder, const QString& script, bool commandLine)
{
    return windowWithScripts(QStringLiteral(TARSIL_EXAMPLES_DIR "/") + folder,
                             commandLine ? QStringList{QStringLiteral("-script"), script} : QStringList());
}

void muteReads(FtdiSimPacketInstrument& instrument, bool muted)
{
    for (int command = FirstRead; command <= LastRead; ++command)
        instrument.setMuted(quint8(command), muted);
}

// The requests of the dispatcher the instrument has answered, by id.
class Answered : public QObject
{
public:
    explicit Answered(TarsilRequestDispatcherBase* dispatcher)
    {
        connect(dispatcher, &TarsilRequestDispatcherBase::requestAnswered, this, [this](int id, bool failed) {
            if (!failed)
                ids << id;
        });
    }
    // Whether every request the instrument received from index on was answered.
    bool all(const FtdiSimPacketInstrument& instrument, int from) const
    {
        const QList<FtdiSimPacketInstrument::Request> requests = instrument.requests();
        for (int i = from; i < requests.size(); ++i) {
            if (!ids.contains(int(requests[i].id)))
                return false;
        }
        return true;
    }
    // Whether a request with this command byte, received from index on, was answered.
    bool any(const FtdiSimPacketInstrument& instrument, int from, int command) const
    {
        const QList<FtdiSimPacketInstrument::Request> requests = instrument.requests();
        for (int i = from; i < requests.size(); ++i) {
            if (requests[i].command == command && ids.contains(int(requests[i].id)))
                return true;
        }
        return false;
    }

    QSet<int> ids;
};

} // namespace

class tst_TarsilValuesOfThisConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void nothingOfTheLastConnectionStays_data();
    void nothingOfTheLastConnectionStays();
    void numberPanelSaysValuesUncalibrated_data();
    void numberPanelSaysValuesUncalibrated();
    void valueSetStaysWithTheScriptOfTheCommandLine();

private:
    QTemporaryDir m_home;
};

void tst_TarsilValuesOfThisConnection::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
}

void tst_TarsilValuesOfThisConnection::cleanup()
{
    DeviceProtocolSettings::instance().replyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_TarsilValuesOfThisConnection::nothingOfTheLastConnectionStays_data()
{
    QTest::addColumn<QString>("instrument");
    // The folder of the family's examples.
    QTest::addColumn<QString>("folder");
    // The family's example script opened at both connections (none for a Tarsil Mod).
    QTest::addColumn<QString>("script");
    // With "-script" rather than from the list.
    QTest::addColumn<bool>("commandLine");
    // A supply: the command byte of its state read, and the switch pressed at the first
    // connection (empty: none).
    QTest::addColumn<int>("stateRead");
    QTest::addColumn<QString>("switchOn");
    // Every family of the table: its simulated instrument, its example script, and for a
    // supply its state read and switch.
    struct Row
    {
        const char* instrument;
        const char* script;
        int stateRead;
        const char* switchOn;
    };
    typedef TarsilContext C;
    typedef QuorinDriver_Generic_CommRequest G;
    const int genericState = G(G::GetSupplyState, DeviceProductId(19, 1)).command();
    const int generic25State = quint8(G(G::GetSupplyState, DeviceProductId(25, 1)).command());
    const QMap<int, Row> rows = {
        {C::TarsilI, {"tarsil1", "square-wave-on-the-digital-output.kvx", -1, ""}},
        {C::TarsilII, {"tarsil2", "two-channels-with-a-sine-wave.kvx", -1, ""}},
        {C::TarsilMod, {"mod", "", -1, ""}},
        {C::QuorinAlto, {"alto", "current-and-voltage.kvx", 0x46, "Turn on"}},
        {C::QuorinGeneric, {"generic", "supply.kvx", quint8(genericState), "Turn output on"}},
        {C::QuorinGeneric2, {"generic25", "supply.kvx", generic25State, "Turn output on"}},
        {C::QuorinTrio, {"trio", "three-outputs.kvx", 0x49, "Turn HV bus on"}},
        {C::QuorinCalma, {"calma", "supply.kvx", 0x41, ""}},
        {C::QuorinWavo, {"wavo", "supply-with-recording.kvx", 0x41, "Turn on"}},
        {C::QuorinOndo, {"ondo", "supply.kvx", 0x41, "Turn on"}},
    };
    for (int family : TarsilFamilies::families()) {
        if (!rows.contains(family))
            QFAIL(qPrintable(QStringLiteral("family %1 has no row").arg(family)));
        const Row& row = rows.value(family);
        const QString name = QStringLiteral("%1 (%2)").arg(TarsilFamilies::name(family)).arg(family);
        const QString folder = TarsilFamilies::examplesFolder(family);
        QTest::newRow(qPrintable(name)) << row.instrument << folder << row.script << false << row.stateRead
                                        << row.switchOn;
        // A supply whose script comes from the command line reads its calibration alone.
        if (family == C::QuorinGeneric)
            QTest::newRow(qPrintable(name + QStringLiteral(", -script")))
                << row.instrument << folder << row.script << true << row.stateRead << row.switchOn;
    }
}

// The first connection reads the instrument, opens the script and, on a supply, switches its
// output on and reads its state. "Main menu" then connects it again while it answers no read:
// the Document holds what a new one holds, and the supply panel opened again shows no value of
// the first connection but says its state was not read, until the supply answers.
void tst_TarsilValuesOfThisConnection::nothingOfTheLastConnectionStays()
{
    QFETCH(QString, instrument);
    QFETCH(QString, folder);
    QFETCH(QString, script);
    QFETCH(bool, commandLine);
    QFETCH(int, stateRead);
    QFETCH(QString, switchOn);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    const bool mod = script.isEmpty();
    if (mod)
        sim.setReply(Tarsil_Mod_RequestDispatcher::ReadExtension, QByteArray(1, char(3))); // "Resistors"
    TestDialogs dialogs;
    const QString path = example(folder, script);
    const std::unique_ptr<TarsilMainWindow> shown = windowFor(folder, path, commandLine);
    TarsilMainWindow& window = *shown;
    TarsilContext* context = window.context();
    // The script's panels (each has a graph or a supply panel), or the Tarsil Mod's board.
    const auto panelsShown = [&] {
        return mod ? shows<Tarsil_Mod_Schematic>(window)
                   : shows<TarsilGraphWidgetBase>(window) || shows<TarsilPSUWidget>(window);
    };
    // Opens the script from the list, unless "-script" opens it: the index of the first request
    // the instrument received for it (0 when opened without the list, -1 without a list).
    const auto open = [&] {
        if (commandLine || mod)
            return 0;
        if (!QTest::qWaitFor([&] { return scriptButton(window, titleOf(path)) != nullptr; }, LimitMs))
            return -1;
        const int from = sim.requests().size();
        scriptButton(window, titleOf(path))->click();
        return from;
    };

    // The first connection: everything answered.
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), LimitMs);
    auto* dispatcher = TarsilFamilies::dispatcher(*context, context->deviceType);
    QVERIFY(dispatcher);
    const Answered answered(dispatcher);
    int from = open();
    QVERIFY(from >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(panelsShown() && !documentWaits(*context), LimitMs);
    if (commandLine || mod)
        from = sim.requests().size();
    QPointer<TarsilPSUWidget> supply = window.mainWidget()->findChild<TarsilPSUWidget*>();
    const bool hasSupply = supply != nullptr;
    QCOMPARE(hasSupply, stateRead >= 0);
    if (hasSupply) {
        if (!switchOn.isEmpty()) {
            QPushButton* onOff = button(supply, switchOn);
            QVERIFY(onOff);
            QTRY_VERIFY_WITH_TIMEOUT(onOff->isEnabled(), LimitMs);
            QTest::mousePress(onOff, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(onOff->property("State").toString(), QStringLiteral("on"), LimitMs);
            from = sim.requests().size();
        }
        QTRY_VERIFY_WITH_TIMEOUT(answered.any(sim, from, stateRead), LimitMs);
    }
    const QMap<QString, QByteArray> unread = unreadValues(*context);
    QVERIFY2(bytesOfAll(*context) != unread || hasSupply || mod, "the first connection read nothing");
    const QStringList firstFields = supply ? stateFields(supply) : QStringList();
    QVERIFY2(!firstFields.contains(QString()), qPrintable(firstFields.join(QLatin1String(", "))));
    // Every value set is set anew, as a script or a panel sets it (which may write it to the
    // instrument and read it back): a connection that does not read it keeps it.
    const QList<ValueSet> sets = valueSets(*context);
    QVERIFY(!sets.isEmpty());
    int changed = 0;
    for (const ValueSet& set : sets)
        changed += set.change(*context) ? 1 : 0;
    // No reply of the first connection is still to come.
    QTRY_VERIFY_WITH_TIMEOUT(answered.all(sim, from), LimitMs);
    QVERIFY(TestWait::passPostedEvents());
    const QMap<QString, QByteArray> before = bytesOfAll(*context);
    const int second = sim.requests().size();

    // The second connection: no read is answered.
    DeviceProtocolSettings::instance().replyTimeoutMs = MutedReplyTimeoutMs;
    muteReads(sim, true);
    if (mod) {
        simulated->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), LimitMs);
        simulated->replug();
        pollNow(window);
        // The panel of an instrument without a board, its board not named, below the notice
        // that says so.
        QTRY_VERIFY_WITH_TIMEOUT(shows<Tarsil_Mod_DebugWidget>(window), LimitMs);
        QCOMPARE(window.mainWidget()->findChild<Tarsil_Mod_DebugWidget*>()->extensionText(), QString());
        auto* notice = window.findChild<QLabel*>(QStringLiteral("unreadBoardNotice"));
        QVERIFY(notice);
        QVERIFY2(notice->text().contains(QLatin1String("without a board")), qPrintable(notice->text()));
    } else {
        QPushButton* mainMenu = mainMenuButton(window);
        QVERIFY(mainMenu && mainMenu->isVisible());
        mainMenu->click();
        if (commandLine) {
            // The script opens again once its calibration read has ended.
            QTRY_VERIFY_WITH_TIMEOUT(!supply && window.mainWidget()->findChild<TarsilPSUWidget*>(), LimitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), LimitMs);
        }
    }
    // A value set that this connection read, in vain, holds what a new Document holds; every
    // other one what it held.
    const QSet<int> readSecond = receivedFrom(sim, second);
    const QMap<QString, QByteArray> now = bytesOfAll(*context);
    QStringList kept;
    for (const ValueSet& set : sets) {
        const int command = readCommand(*context, set.read);
        const bool read = command >= 0 && readSecond.contains(command);
        if (!read)
            kept << set.name;
        const QByteArray expected = read ? unread.value(set.name) : before.value(set.name);
        QVERIFY2(read && set.leftUnread ? set.leftUnread(*context) : now.value(set.name) == expected,
                 qPrintable(QStringLiteral("%1 (read %2 at this connection): %3, not %4")
                                .arg(set.name, read ? QStringLiteral("again") : QStringLiteral("not"),
                                     QString::fromLatin1(now.value(set.name).toHex()),
                                     QString::fromLatin1(expected.toHex()))));
    }
    qInfo("kept: %s (%d changed before)", qPrintable(kept.join(QLatin1String(", "))), changed);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    if (!hasSupply)
        return;

    // The supply panel shows none of what the first connection read, and says why.
    if (!commandLine) {
        QVERIFY(open() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!showsScriptList(window) && window.mainWidget()->findChild<TarsilPSUWidget*>(),
                                 LimitMs);
    }
    supply = window.mainWidget()->findChild<TarsilPSUWidget*>();
    QTRY_VERIFY_WITH_TIMEOUT(supply->isVisible(), LimitMs);
    const QStringList fields = stateFields(supply);
    QCOMPARE(fields.size(), firstFields.size());
    QVERIFY2(fields.join(QString()).isEmpty(), qPrintable(fields.join(QLatin1String(", "))));
    QVERIFY(visibleLabel(supply, StateNotRead));
    if (!switchOn.isEmpty())
        QVERIFY(button(supply, switchOn));

    // The first state reply takes the note back and fills the fields.
    const int answering = sim.requests().size();
    muteReads(sim, false);
    QTRY_VERIFY_WITH_TIMEOUT(answered.any(sim, answering, stateRead), LimitMs);
    QVERIFY(!visibleLabel(supply, StateNotRead));
    QVERIFY(!stateFields(supply).contains(QString()));
}

void tst_TarsilValuesOfThisConnection::numberPanelSaysValuesUncalibrated_data()
{
    QTest::addColumn<bool>("commandLine");
    QTest::newRow("-script") << true;
    QTest::newRow("from the list") << false;
}

// Tarsil II live read-outs while the instrument leaves its calibration read (0x48) unanswered:
// the number panel says its values are uncalibrated, and still does once its first run read the
// calibration again in vain.
void tst_TarsilValuesOfThisConnection::numberPanelSaysValuesUncalibrated()
{
    QFETCH(bool, commandLine);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    sim.setMuted(Tarsil_II_RequestDispatcher::ReadUserData, true);
    TestDialogs dialogs;
    const QString path = example(QStringLiteral("tarsil2"), QStringLiteral("live-read-outs.kvx"));
    const std::unique_ptr<TarsilMainWindow> shown = windowFor(QStringLiteral("tarsil2"), path, commandLine);
    TarsilMainWindow& window = *shown;
    if (!commandLine) {
        QTRY_VERIFY_WITH_TIMEOUT(scriptButton(window, titleOf(path)), LimitMs);
        scriptButton(window, titleOf(path))->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->findChild<TarsilNumberWidgetBase*>(), LimitMs);
    auto* number = window.mainWidget()->findChild<TarsilNumberWidgetBase*>();
    QTRY_VERIFY_WITH_TIMEOUT(number->isVisible(), LimitMs);
    QLabel* note = visibleLabel(number, Uncalibrated);
    QVERIFY(note);
    // The first run reads the calibration again; still unanswered, the runs go on uncalibrated.
    RunEnds runEnds(&window.context()->dataStream);
    QTRY_VERIFY_WITH_TIMEOUT(note->toolTip().contains(QLatin1String("also before the last run")), LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(runEnds.count > 0, LimitMs);
    QCOMPARE(visibleLabel(number, Uncalibrated), note);
    screenshot(&window, QStringLiteral("number-panel-uncalibrated"));
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

// "-script" two channels with a sine wave, which sets neither PWM output 2 nor its duty cycle:
// set to 77 % on the PWM panel, it is what the Document holds and what the script, opened again
// after an unplug and a replug, writes to the instrument. (A connection with "-script" reads only
// the calibration, which it forgets first.)
void tst_TarsilValuesOfThisConnection::valueSetStaysWithTheScriptOfTheCommandLine()
{
    typedef Tarsil_II_RequestDispatcher D;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    TestDialogs dialogs;
    const QString path = example(QStringLiteral("tarsil2"), QStringLiteral("two-channels-with-a-sine-wave.kvx"));
    const std::unique_ptr<TarsilMainWindow> shown = windowFor(QStringLiteral("tarsil2"), path, true);
    TarsilMainWindow& window = *shown;
    TarsilContext* context = window.context();
    const auto dutyCycleInput = [&]() -> QSpinBox* {
        auto* panel = window.mainWidget()->findChild<TarsilPWMWidget*>();
        return panel ? qobject_cast<QSpinBox*>(PanelTestSupport::fields(panel, QStringLiteral("Duty cycle [%]")).value(1))
                     : nullptr;
    };
    // The last write of output 2 the instrument received from index on; empty without one.
    const auto lastWrite = [&](int from) {
        QByteArray payload;
        const QList<FtdiSimPacketInstrument::Request> requests = sim.requests();
        for (int i = from; i < requests.size(); ++i) {
            if (requests[i].command == D::WritePWM2)
                payload = requests[i].payload;
        }
        return payload;
    };
    // Once the script's writes and their read-backs are through.
    QTRY_VERIFY_WITH_TIMEOUT(dutyCycleInput() && context->connectionState.driver()->isIdle(), LimitMs);
    QVERIFY(TestWait::passPostedEvents());
    QVERIFY(dutyCycleInput()->value() != 77);
    int from = sim.requests().size();
    dutyCycleInput()->setValue(77);
    QCOMPARE(context->tarsilII.document.getPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 77);
    QTRY_VERIFY_WITH_TIMEOUT(!lastWrite(from).isEmpty(), LimitMs);
    const QByteArray set = lastWrite(from);

    const int connection = window.mainWidget()->connection()->connectionNumber();
    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), LimitMs);
    from = sim.requests().size();
    simulated->replug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->connection()->connectionNumber() > connection && dutyCycleInput()
                                 && !lastWrite(from).isEmpty(),
                             LimitMs);
    QCOMPARE(context->tarsilII.document.getPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 77);
    QCOMPARE(dutyCycleInput()->value(), 77);
    QCOMPARE(lastWrite(from), set);
    QVERIFY(window.mainWidget()->connection()->scriptFromCommandLine());
}

QTEST_MAIN(tst_TarsilValuesOfThisConnection)
#include "tst_TarsilValuesOfThisConnection.moc"
