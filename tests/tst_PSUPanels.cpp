// The power-supply panels: the state poll and its end, the switch and the state displays, the
// set points they send (byte for byte), the Trio's controls per firmware, the Generic's ranges
// per model, the "psucontrol" settings, and whole round trips with the simulated supplies.
#include "CalibrationTestSupport.h"
#include "QuorinFrontEndTestSupport.h"

#include "TestDialogs.h"
#include "TestLatePreparation.h"
#include "TestWait.h"

#include "device/DeviceProtocolSettings.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/TarsilRunPreparation.h"
#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "controls/TarsilPSUWidget.h"
#include "controls/TarsilPSUWidgetSettings.h"
#include "sim/FtdiSimAltoCommands.h"
#include "sim/FtdiSimGenericCommands.h"
#include "sim/FtdiSimTrioSupply.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "settings/VariantConversion.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

#include <boost/make_shared.hpp>

#include <memory>

using namespace QuorinFrontEndTestSupport;

namespace {

// The limit of a wait, not its length: the QTRY macros return as soon as their condition holds, so
// a slow machine gets time without slowing a passing run.
const int Timeout = TestWait::LimitMs;

// Two hex digits make one byte, in the order written, so "9f0f" is the byte 9f followed by 0f.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Reads the dynamic property "State" of a switch, which the tests expect to be "off", "on" or
// "error". The button must not be null, so tests check the result of button() first where the
// lookup itself is in question.
QString state(QPushButton* button)
{
    return button->property("State").toString();
}

// Depends on the order of creation: a label the panel creates after the status label would be
// returned instead. The panel needs at least one label, as last() has no answer for an empty list.
QLabel* statusLabel(QWidget* panel)
{
    // The status label is the only label that is not a form row's or a grid's caption: the
    // one whose text the state display writes. Found as the last label created.
    return panel->findChildren<QLabel*>().last();
}

// The input of a form row by its label text.
template <class W>
W* row(QWidget* panel, const QString& label)
{
    // Searches the forms at any depth, stacked pages included, and takes the first row with this
    // caption. If that row's input is not a W the result is null as well; genericRangesPerModel()
    // uses this to tell a combo box from a line edit under the same caption.
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int i = 0; i < form->rowCount(); ++i) {
            QLayoutItem* labelItem = form->itemAt(i, QFormLayout::LabelRole);
            // A row can lack a label item; the null then passes through to caption and the row is
            // skipped.
            QLabel* caption = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            if (caption && caption->text() == label)
                return qobject_cast<W*>(form->itemAt(i, QFormLayout::FieldRole)->widget());
        }
    }
    return nullptr;
}

// Captions form by form, in row order. The order between several forms is that of findChildren, so
// the sweep layout is compared as a set and the plain one as a list.
QStringList rowLabels(QWidget* panel)
{
    QStringList labels;
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int i = 0; i < form->rowCount(); ++i) {
            QLayoutItem* item = form->itemAt(i, QFormLayout::LabelRole);
            if (item && qobject_cast<QLabel*>(item->widget()))
                labels << qobject_cast<QLabel*>(item->widget())->text();
        }
    }
    return labels;
}

// Matches the whole caption, case included, and returns the first hit or null. The panel rewrites
// captions as the supply's state changes, so tests look a switch up while its caption is known and
// keep the pointer.
QPushButton* button(QWidget* panel, const QString& text)
{
    for (QPushButton* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// For captions that occur once per output, such as the Trio's "Turn on" and "Update". The tests
// index the result by output, so it relies on the panel creating its buttons in output order.
QList<QPushButton*> buttons(QWidget* panel, const QString& text)
{
    QList<QPushButton*> found;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == text)
            found << b;
    return found;
}

// As the user: the spin box's own value setter, which the panel hears as an edit.
void userSets(QSpinBox* box, int value)
{
    // The box emits its change signal only when the value differs, so setting the value already
    // shown sends nothing. A value outside the range is clamped to the nearest end first.
    box->QSpinBox::setValue(value);
}
void userSets(QDoubleSpinBox* box, double value)
{
    // Clamped like the integer box, and rounded to the decimals of the box.
    // trioControlsPerFirmware() uses the clamping to reach the highest frequency without knowing
    // it.
    box->QDoubleSpinBox::setValue(value);
}
void userSets(QComboBox* box, int index)
{
    // An index equal to the current one changes nothing and so emits no change. findText() gives
    // -1 for a text that is not there, which would clear the selection.
    box->setCurrentIndex(index);
}

// The panel of a settings element.
TarsilPSUWidgetSettings settingsOf(const QString& attributes, XmlScriptResult* result = nullptr)
{
    // The attribute text is pasted into the element as it stands, so it must be well-formed XML
    // with its own quotes.
    QDomDocument document;
    document.setContent(QStringLiteral("<psucontrol %1/>").arg(attributes));
    // Takes the messages of callers that pass no result; they are dropped when the function
    // returns.
    XmlScriptResult own;
    return TarsilPSUWidgetSettings(document.documentElement(), result ? *result : own);
}

// What a recording dispatcher was asked to write, without the state polls (whose owner the
// tests name "poll"), which a slow machine may let in between.
template <class Recorder>
QStringList writes(const boost::shared_ptr<Recorder>& dispatcher)
{
    // Works only after nameOwner(&panel, "poll"), which makes the panel's polls end in " poll".
    // Without that name the polls would stay in the list and the exact comparisons would depend on
    // timing. The order of the remaining lines is kept.
    QStringList lines;
    for (const QString& l : dispatcher->sent)
        if (!l.endsWith(QLatin1String(" poll")))
            lines << l;
    return lines;
}

// These stand in for the real dispatchers: a request ends up as a line in sent, which tests
// compare with line(command, payload).
typedef Recording<Tarsil_QuorinAlto_RequestDispatcher> AltoRecorder;
typedef Recording<Tarsil_QuorinTrio_RequestDispatcher> TrioRecorder;
typedef Recording<Tarsil_QuorinGeneric_RequestDispatcher> GenericRecorder;

} // namespace

// Most tests build a Document, a recording dispatcher and a panel, then act from one of two sides:
// as the user, with userSets() and mouse presses, or as the supply, by assigning a reply to the
// Document. The first must show up in writes(), the second on the panel. The round trips replace
// the recorder with a connected dispatcher and a simulated instrument, and wait for replies. The
// fixture has no members, so the order of the tests does not matter to it.
class tst_PSUPanels : public QObject
{
    Q_OBJECT
private slots:
    void settingsDefaultsAndMessages_data();
    void settingsDefaultsAndMessages();
    void factoryBuildsEveryModel();
    void pollStartsLateRepeatsAndEndsWithThePanel();
    void altoStateDisplay_data();
    void altoStateDisplay();
    void altoSwitchSendsOneCommandPerPress();
    void altoRowsAndLimits();
    void altoEditsSendTheWholeSetPoint();
    void altoSweepMode();
    void trioControlsPerFirmware_data();
    void trioControlsPerFirmware();
    void trioStateDisplay();
    void trioSwitches();
    void genericRangesPerModel_data();
    void genericRangesPerModel();
    void genericPolarityAndSwitch();
    void switchOnWaitsForALatePreparation_data();
    void switchOnWaitsForALatePreparation();
    void calmaWavoOndoPayloads();
    void wavoCalibrationAsksFirst();
    void documentGoneFirst();
    void altoRoundTripWithSimulatedSupply();
    void silentOrUnpluggedSupplyHoldsOnePoll();
    void trioRoundTripWithSimulatedSupply();
    void shownSetPointsAreTheSupplys_data();
    void shownSetPointsAreTheSupplys();
    void screenshots();
};

void tst_PSUPanels::settingsDefaultsAndMessages_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QVariantList>("values"); // ShowPolarity, ShowMode, VoltageLimit, CurrentLimit
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("none") << QString() << QVariantList{true, false, 2000, 1000} << QStringList();
    // Both bool spellings, a word in capitals and a digit, and both ends of a range: 2000 is still
    // allowed as a voltage limit and 0 as a current limit.
    QTest::newRow("capitals and limits") << QStringLiteral("ShowMode=\"TRUE\" ShowPolarity=\"0\" VoltageLimit=\"2000\" CurrentLimit=\"0\"")
                                         << QVariantList{false, true, 2000, 0} << QStringList();
    // A faulty attribute keeps its default. The messages come in the order of the setting ids,
    // ShowMode, VoltageLimit, CurrentLimit, although the element names CurrentLimit first.
    QTest::newRow("two faults in attribute order")
        << QStringLiteral("CurrentLimit=\"-1\" ShowMode=\"yes\" VoltageLimit=\"2001\"")
        << QVariantList{true, false, 2000, 1000}
        << QStringList{QStringLiteral("Bool value is expected"), QStringLiteral("[0 .. 2000]"), QStringLiteral("[0 .. 1000]")};
}

void tst_PSUPanels::settingsDefaultsAndMessages()
{
    QFETCH(QString, attributes);
    QFETCH(QVariantList, values);
    QFETCH(QStringList, messages);
    XmlScriptResult result;
    const TarsilPSUWidgetSettings settings = settingsOf(attributes, &result);
    // The ids 0 to 3 are also the positions in the values column, so a new setting placed between
    // them would shift the comparison.
    for (int id = 0; id < 4; ++id)
        QCOMPARE(settings.value(id), values[id]);
    // One faulty attribute is enough to make the result not ok, while the settings object stays
    // usable with its defaults.
    QCOMPARE(result.ok, messages.isEmpty());
    QCOMPARE(result.messages.size(), messages.size());
    // Looks for a part of the message only, so the wording around the range can change freely.
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(result.messages[i].contains(messages[i]), qPrintable(result.messages[i]));
    QCOMPARE(TarsilPSUWidgetSettings().value(TarsilPSUWidgetSettings::VoltageLimit), QVariant(2000));
    TarsilPSUWidgetSettings layout;
    // The values for a panel whose element says nothing about its place in the layout.
    QCOMPARE(layout.layoutStretch(), 0);
    QCOMPARE(layout.layoutRow(), -1);
}

void tst_PSUPanels::factoryBuildsEveryModel()
{
    TarsilPSUWidgetSettings settings;
    // Declared before the Documents and therefore destroyed after them. The panels are its
    // children, so they outlive their Documents here, the same order that documentGoneFirst()
    // tries on its own.
    QWidget parent;
    Tarsil_QuorinAlto_Document alto;
    Tarsil_QuorinTrio_Document trio;
    Tarsil_QuorinGeneric_Document generic;
    Tarsil_QuorinCalma_Document calma;
    Tarsil_QuorinWavo_Document wavo;
    Tarsil_QuorinOndo_Document ondo;
    QList<QWidget*> panels;
    panels << settings.createQuorinAltoWidget(&parent, &alto, boost::make_shared<Tarsil_QuorinAlto_RequestDispatcher>(),
                                              nullptr, nullptr)
           << settings.createQuorinTrioWidget(&parent, &trio, boost::make_shared<Tarsil_QuorinTrio_RequestDispatcher>(),
                                              nullptr, nullptr)
           << settings.createQuorinGenericWidget(&parent, &generic,
                                                 boost::make_shared<Tarsil_QuorinGeneric_RequestDispatcher>())
           << settings.createQuorinCalmaWidget(&parent, &calma, boost::make_shared<Tarsil_QuorinCalma_RequestDispatcher>())
           << settings.createQuorinWavoWidget(&parent, &wavo, boost::make_shared<Tarsil_QuorinWavo_RequestDispatcher>(),
                                              nullptr, nullptr)
           << settings.createQuorinOndoWidget(&parent, &ondo, boost::make_shared<Tarsil_QuorinOndo_RequestDispatcher>());
    // One caption for each panel, in the order of the list above. The empty entry stands for a
    // model without a switch and selects the other branch below.
    const QStringList firstSwitch{QStringLiteral("Turn on"), QStringLiteral("Turn on"), QStringLiteral("Turn output on"),
                                  QString(), QStringLiteral("Turn on"), QStringLiteral("Turn on")};
    for (int i = 0; i < panels.size(); ++i) {
        QVERIFY(qobject_cast<TarsilPSUWidget*>(panels[i]));
        QCOMPARE(panels[i]->parent(), &parent);
        QCOMPARE(panels[i]->findChild<QGroupBox*>()->title(), QStringLiteral("Power supply"));
        QPushButton* first = button(panels[i], firstSwitch[i]);
        if (firstSwitch[i].isEmpty()) {
            // The Calma has no switch at all.
            QVERIFY(panels[i]->findChildren<QPushButton*>().isEmpty());
        } else {
            QVERIFY(first);
            QCOMPARE(state(first), QStringLiteral("off"));
        }
    }
    QVERIFY(button(panels[1], QStringLiteral("Turn HV bus on")));
    // The slots are connected by name: the names and their order are fixed.
    const QMetaObject* meta = &TarsilPSUWidget::staticMetaObject;
    // methodOffset() is the index of the first method the class itself declares, so the numbers
    // added to it are positions within TarsilPSUWidget. With 25 methods the last is at offset 24;
    // a slot inserted before it moves the later ones and fails here.
    QCOMPARE(meta->method(meta->methodOffset()).methodSignature(), QByteArray("userChangedAltoVoltage()"));
    QCOMPARE(meta->method(meta->methodOffset() + 9).methodSignature(), QByteArray("userChangedTrioOnOff(int)"));
    QCOMPARE(meta->method(meta->methodOffset() + 24).methodSignature(), QByteArray("onGetOndoSupplyState()"));
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 25);
}

void tst_PSUPanels::pollStartsLateRepeatsAndEndsWithThePanel()
{
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = boost::make_shared<AltoRecorder>();
    // The recorder answers requests with this error, as if no device were open.
    dispatcher->answer = DeviceResult::error(QStringLiteral("No device is open"));
    // A plain pointer, because the test deletes the panel itself. The owner is not named here, so
    // the polls are recorded without the " poll" ending and can be compared as whole lines.
    auto* panel = new TarsilPSUWidget(nullptr, &document, dispatcher, nullptr, nullptr);
    // Started after the constructor, so it may read a little less than the panel's own timer has
    // run. The bound of 190 ms leaves room for that.
    QElapsedTimer clock;
    clock.start();
    // One pass through the event loop right after construction must not send anything: the first
    // poll waits for the timer.
    QCoreApplication::processEvents();
    QVERIFY(dispatcher->sent.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher->sent.size(), 1, Timeout);
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(dispatcher->sent.first(), line(0x46, QByteArray()));
    // A refused poll changes nothing and the next ones follow.
    QTRY_VERIFY_WITH_TIMEOUT(dispatcher->sent.size() >= 3, Timeout);
    // Three polls need three full waits, 3 * 190 = 570 ms at the least, so they cannot come in a
    // burst.
    QVERIFY(clock.elapsed() >= 3 * 190);
    // The number of poll lines equals the number of lines: the Alto panel sends nothing else when
    // it is built or when a poll is refused.
    QCOMPARE(dispatcher->sent.count(line(0x46, QByteArray())), dispatcher->sent.size());
    delete panel;
    const int sent = dispatcher->sent.size();
    // Longer than three waits of 190 ms, so a timer that survived the panel would have sent again
    // by the end.
    QVERIFY(TestWait::passTimers(600));
    QCOMPARE(dispatcher->sent.size(), sent);
}

void tst_PSUPanels::altoStateDisplay_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("currentMode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("label");
    QTest::newRow("off") << false << false << 0 << "Turn on" << "off" << "Output off";
    // An error code replaces the "off" display even though the output is off, and the switch then
    // offers to clear the error.
    QTest::newRow("short circuit") << false << false << 1 << "Clear error" << "error" << "<b>Short circuit</b>";
    QTest::newRow("V-mode") << true << false << 0 << "Turn off" << "on" << "Output V-mode";
    QTest::newRow("I-mode") << true << true << 0 << "Turn off" << "on" << "Output I-mode";
}

void tst_PSUPanels::altoStateDisplay()
{
    QFETCH(bool, on);
    QFETCH(bool, currentMode);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, stateText);
    QFETCH(QString, label);
    Tarsil_QuorinAlto_Document document;
    TarsilPSUWidget panel(nullptr, &document, boost::make_shared<AltoRecorder>(), nullptr, nullptr);
    // Found by its caption before the reply, as the reply may change that caption; the pointer
    // stays good for the checks below.
    QPushButton* onOff = button(&panel, QStringLiteral("Turn on"));
    QVERIFY(onOff);
    QuorinDriver_Alto_SupplyState reply;
    reply.setValue(QuorinDriver_Alto_SupplyState::OutputOn, on);
    reply.setValue(QuorinDriver_Alto_SupplyState::CurrentMode, currentMode);
    reply.setValue(QuorinDriver_Alto_SupplyState::ErrorCode, code);
    reply.setValue(QuorinDriver_Alto_SupplyState::Voltage, 123);
    // Assigning a whole state to the Document is how a reply arrives. The panel hears of it within
    // the assignment, so the display can be checked at once.
    document.getSupplyState() = reply;
    QCOMPARE(onOff->text(), text);
    QCOMPARE(state(onOff), stateText);
    QCOMPARE(statusLabel(&panel)->text(), label);
    QCOMPARE(row<QLineEdit>(&panel, QStringLiteral("Measured voltage [V]"))->text(), QStringLiteral("123"));

    // The Generic shows its error text in bold.
    Tarsil_QuorinGeneric_Document generic;
    // The other constructor, without a stream argument. The same state values go to both models.
    TarsilPSUWidget genericPanel(nullptr, &generic, boost::make_shared<GenericRecorder>(), nullptr);
    QuorinDriver_Generic_SupplyState genericReply;
    genericReply.setValue(QuorinDriver_Generic_SupplyState::OutputOn, on);
    genericReply.setValue(QuorinDriver_Generic_SupplyState::CurrentMode, currentMode);
    genericReply.setValue(QuorinDriver_Generic_SupplyState::ErrorCode, code);
    generic.getSupplyState() = genericReply;
    QCOMPARE(state(genericPanel.findChild<QPushButton*>()), stateText);
    // With error code 0 the label is the Alto's from the data row; only the text for code 1
    // differs.
    QCOMPARE(statusLabel(&genericPanel)->text(),
             code ? QStringLiteral("<b>Output short circuit</b>") : label);
}

void tst_PSUPanels::altoSwitchSendsOneCommandPerPress()
{
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = boost::make_shared<AltoRecorder>();
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr, nullptr);
    // Lets writes() leave out this panel's polls. Tests that compare exact lists need it before
    // the first comparison.
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    QPushButton* onOff = button(&panel, QStringLiteral("Turn on"));
    const struct
    {
        bool on;
        int code;
        int command;
    } cases[] = { { false, 0, 0x26 }, { true, 0, 0x27 }, { false, 1, 0x27 } };
    // The first reply has the output off and gives 0x26, the second has it on and gives 0x27. The
    // third has the output off with an error and also gives 0x27: clearing an error goes out as
    // the off command.
    for (const auto& c : cases) {
        QuorinDriver_Alto_SupplyState reply;
        reply.setValue(QuorinDriver_Alto_SupplyState::OutputOn, c.on);
        reply.setValue(QuorinDriver_Alto_SupplyState::ErrorCode, c.code);
        document.getSupplyState() = reply;
        // Cleared after the reply is shown, so that only the press can add lines.
        dispatcher->sent.clear();
        const QString before = onOff->text();
        // Press and release are sent apart to show that the pair gives one command. The command
        // belongs to the press, which is why other tests leave the release out.
        QTest::mousePress(onOff, Qt::LeftButton);
        QTest::mouseRelease(onOff, Qt::LeftButton);
        QCOMPARE(writes(dispatcher), QStringList{line(c.command, QByteArray())});
        // The press changes nothing on screen; only a reply does.
        QCOMPARE(onOff->text(), before);
    }
}

void tst_PSUPanels::altoRowsAndLimits()
{
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = boost::make_shared<AltoRecorder>();
    {
        // In a block of its own, so this panel and its poll timer are gone before the next panel
        // uses the same dispatcher.
        TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr, nullptr);
        QCOMPARE(rowLabels(&panel),
                 (QStringList{"Polarity", "Target voltage [V]", "Current limit [uA]", "Measured voltage [V]",
                              "Measured current [uA]"}));
    }
    const TarsilPSUWidgetSettings settings =
        settingsOf(QStringLiteral("ShowPolarity=\"false\" ShowMode=\"true\" VoltageLimit=\"500\" CurrentLimit=\"200\""));
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr, &settings);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    const QStringList labels = rowLabels(&panel);
    // Compared as a set because the rows are spread over more than one form once the mode selector
    // is shown. "Polarity" must be missing and the sweep rows present.
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()),
             (QSet<QString>{"Mode", "Target voltage [V]", "Current limit [uA]", "Start voltage [V]",
                            "Stop voltage [V]", "Step time increment", "Number of steps", "Measured voltage [V]",
                            "Measured current [uA]"}));
    for (const char* name : { "Target voltage [V]", "Start voltage [V]", "Stop voltage [V]" })
        QCOMPARE(row<QSpinBox>(&panel, QString::fromLatin1(name))->maximum(), 500);
    // The number of steps has a limit of its own and does not follow VoltageLimit, which is 500
    // here.
    QCOMPARE(row<QSpinBox>(&panel, QStringLiteral("Number of steps"))->maximum(), 5001);
    // The current limit inputs are recognised by their maximum, the 200 from the settings,
    // wherever they stand in the panel; each of them must start at 10.
    for (QSpinBox* box : panel.findChildren<QSpinBox*>()) {
        if (box->maximum() == 200)
            QCOMPARE(box->minimum(), 10);
    }
    // A limit below 10 leaves 10 as the only value.
    const TarsilPSUWidgetSettings tiny = settingsOf(QStringLiteral("VoltageLimit=\"5\""));
    TarsilPSUWidget small(nullptr, &document, dispatcher, nullptr, &tiny);
    QSpinBox* target = row<QSpinBox>(&small, QStringLiteral("Target voltage [V]"));
    QCOMPARE(target->minimum(), 10);
    QCOMPARE(target->maximum(), 10);
}

void tst_PSUPanels::altoEditsSendTheWholeSetPoint()
{
    Tarsil_QuorinAlto_Document document;
    // Set before the panel is built, so that the bytes compared below are encoded with this gain.
    document.getUserData().setVoltageGain(12.0);
    auto dispatcher = boost::make_shared<AltoRecorder>();
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr, nullptr);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    userSets(row<QSpinBox>(&panel, QStringLiteral("Target voltage [V]")), 700);
    // The edit is in the Document when the setter returns. The expected bytes are therefore
    // encoded from the Document after the edit, not before it.
    QCOMPARE(document.getVoltage().value(QuorinDriver_Alto_Voltage::Voltage).toInt(), 700);
    const QByteArray positive = document.getVoltage().toRawData(document.getUserData(), document.getPolarity());
    QCOMPARE(positive.size(), 10);
    QCOMPARE(writes(dispatcher), QStringList{line(0x20, positive)});

    // A polarity change: 0x21 with the polarity byte, then the set point encoded for it.
    dispatcher->sent.clear();
    userSets(row<QComboBox>(&panel, QStringLiteral("Polarity")), 1);
    // Encoded anew, since the polarity is an input of the encoding and the Document already holds
    // the new one.
    const QByteArray negative = document.getVoltage().toRawData(document.getUserData(), document.getPolarity());
    // The order matters: the supply is told the polarity first and then gets the set point that
    // was encoded for it.
    QCOMPARE(writes(dispatcher), (QStringList{line(0x21, hex("01")), line(0x20, negative)}));

    // Values set by a reply send nothing (other than the polarity relay, which follows every
    // change of the selector).
    dispatcher->sent.clear();
    // Changes the Document and not the spin box, as a reply does. The box follows without sending;
    // otherwise a value coming from the supply would go straight back to it.
    document.getVoltage().setValue(QuorinDriver_Alto_Voltage::Voltage, 900);
    QCOMPARE(row<QSpinBox>(&panel, QStringLiteral("Target voltage [V]"))->value(), 900);
    QVERIFY(writes(dispatcher).isEmpty());
}

void tst_PSUPanels::altoSweepMode()
{
    Tarsil_QuorinAlto_Document document;
    // A period code too short for a sweep. Entering the sweep mode must raise it to 3, which the
    // selector shows as "5 ms".
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 1);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::StartVoltage, 300);
    auto dispatcher = boost::make_shared<AltoRecorder>();
    const TarsilPSUWidgetSettings settings = settingsOf(QStringLiteral("ShowMode=\"1\""));
    PlotDataStream stream;
    TarsilPSUWidget panel(nullptr, &document, dispatcher, &stream, &settings);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    QStackedWidget* pages = panel.findChild<QStackedWidget*>();
    QCOMPARE(pages->currentIndex(), 0);
    // Index 1 is the sweep. The change has three effects, checked in turn: the page switches, the
    // sample period is raised, and the supply is sent the start voltage.
    userSets(row<QComboBox>(&panel, QStringLiteral("Mode")), 1);
    QCOMPARE(pages->currentIndex(), 1);
    QCOMPARE(document.getSampling().value(QuorinDriver_Alto_Sampling::SamplePeriod).toInt(), 3);
    QCOMPARE(row<QComboBox>(&panel, QStringLiteral("Step time increment"))->currentText(), QStringLiteral("5 ms"));
    // A copy of the DC set point with only the voltage replaced, so the expected bytes keep the DC
    // current limit.
    QuorinDriver_Alto_Voltage startPoint(document.getVoltage());
    startPoint.setValue(QuorinDriver_Alto_Voltage::Voltage, 300);
    QCOMPARE(writes(dispatcher),
             QStringList{line(0x20, startPoint.toRawData(document.getUserData(), document.getPolarity()))});
    // The start voltage went to the supply only. The Document keeps its DC voltage, which the DC
    // page still shows.
    QVERIFY(document.getVoltage().value(QuorinDriver_Alto_Voltage::Voltage).toInt() != 300);

    // The stop voltage travels with the run start only; the sweep's current limit is the DC one.
    dispatcher->sent.clear();
    userSets(row<QSpinBox>(&panel, QStringLiteral("Stop voltage [V]")), 800);
    QVERIFY(writes(dispatcher).isEmpty());
    // Takes the first spin box of the sweep page, which is its current limit; the same caption
    // exists on the DC page too, so a lookup by caption could find the wrong one.
    QSpinBox* sweepLimit = nullptr;
    for (QSpinBox* box : pages->widget(1)->findChildren<QSpinBox*>())
        sweepLimit = sweepLimit ? sweepLimit : box;
    userSets(sweepLimit, 250);
    QCOMPARE(document.getVoltage().value(QuorinDriver_Alto_Voltage::CurrentLimit).toInt(), 250);
    // The DC page's input follows through the Document. Only one line is sent, so the mirrored
    // input does not send the set point a second time.
    QCOMPARE(pages->widget(0)->findChildren<QSpinBox*>().last()->value(), 250);
    QCOMPARE(writes(dispatcher).size(), 1);
}

void tst_PSUPanels::trioControlsPerFirmware_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("updateButtons");
    QTest::addColumn<double>("frequencyMaximum");
    QTest::addColumn<QByteArray>("payload"); // output 2: 10 V, triangle, maximum frequency, 5 V
    // 10 V -> 3999 (0x0f9f), 5 V -> 1999 (0x07cf).
    QTest::newRow("1.x") << 1 << 0 << 0.0 << hex("9f0f");
    // Low byte first: 9f0f is the voltage, 01 the triangle, 50c3 the frequency and cf07 the
    // amplitude. The frequency field is 0xc350 = 50000, which is 50 Hz * 1000 here and 500 Hz *
    // 100 for 3.x, so the two rows share their bytes.
    QTest::newRow("2.x") << 2 << 3 << 50.0 << hex("9f0f0150c3cf07");
    QTest::newRow("3.x") << 3 << 3 << 500.0 << hex("9f0f0150c3cf07");
    // Firmware 0.x has the few controls of 1.x but takes the long payload: the waveform byte 00,
    // the frequency 1 * 100 = 0x0064 as 6400, and an amplitude of zero.
    QTest::newRow("0.x") << 0 << 0 << 0.0 << hex("9f0f0064000000"); // DC, 1 Hz x 100
}

void tst_PSUPanels::trioControlsPerFirmware()
{
    QFETCH(int, major);
    QFETCH(int, updateButtons);
    QFETCH(double, frequencyMaximum);
    QFETCH(QByteArray, payload);
    // The firmware version comes from the connected supply and decides both the controls and the
    // payload format.
    ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion{major, 0});
    QVERIFY(supply.connected);
    Tarsil_QuorinTrio_Document document;
    auto dispatcher = boost::make_shared<TrioRecorder>();
    // Before the panel is built, because the panel chooses its controls from the firmware version
    // of this connection.
    dispatcher->setConnection(supply.connection.get());
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    const QList<QPushButton*> updates = buttons(&panel, QStringLiteral("Update"));
    QCOMPARE(updates.size(), updateButtons);
    QList<QDoubleSpinBox*> boxes = panel.findChildren<QDoubleSpinBox*>();
    // Three outputs with voltage, amplitude and frequency make 9 boxes; with the voltage alone
    // there are 3.
    QCOMPARE(boxes.size(), updateButtons ? 9 : 3);
    // One waveform selector per output and the range selector of the bus make 4; without waveforms
    // only the range selector is left.
    QCOMPARE(panel.findChildren<QComboBox*>().size(), updateButtons ? 4 : 1);
    if (!updateButtons) {
        // Each value the user sets goes out at once.
        userSets(boxes[1], 10.0);
        // With one box per output, boxes[1] belongs to output 2, whose command is 0x22.
        QCOMPARE(writes(dispatcher), QStringList{line(0x22, payload)});
        return;
    }
    // Per output: voltage, amplitude, frequency.
    QDoubleSpinBox* frequency = boxes[5];
    // Output 2 has the boxes 3, 4 and 5, so index 5 is its frequency. Its maximum is the one
    // control value that differs between firmware 2.x and 3.x in the data rows.
    QCOMPARE(frequency->maximum(), frequencyMaximum);
    QComboBox* waveform = panel.findChildren<QComboBox*>()[1];
    // The waveform starts as DC, for which amplitude and frequency have no meaning; they open when
    // another waveform is chosen.
    QVERIFY(!boxes[4]->isEnabled());
    QVERIFY(!frequency->isEnabled());
    userSets(waveform, waveform->findText(QStringLiteral("Triangle")));
    QVERIFY(boxes[4]->isEnabled());
    QVERIFY(frequency->isEnabled());
    userSets(boxes[3], 10.0);
    userSets(boxes[4], 5.0);
    // Above both maxima, so the box clamps it to 50 or 500 Hz, whichever the firmware allows.
    userSets(frequency, 1000.0);
    // Edits only collect values while there are Update buttons. The filter keeps lines with the
    // set-point commands 21, 22 and 23, so other requests of the panel do not disturb the
    // comparison.
    QVERIFY(writes(dispatcher).filter(QRegularExpression(QStringLiteral("^2[123] "))).isEmpty());
    // The second Update button sends output 2 and leaves the other two outputs alone.
    QTest::mousePress(updates[1], Qt::LeftButton);
    QTest::mouseRelease(updates[1], Qt::LeftButton);
    QCOMPARE(writes(dispatcher).filter(QRegularExpression(QStringLiteral("^2[123] "))),
             QStringList{line(0x22, payload)});
}

void tst_PSUPanels::trioStateDisplay()
{
    Tarsil_QuorinTrio_Document document;
    TarsilPSUWidget panel(nullptr, &document, boost::make_shared<TrioRecorder>(), nullptr);
    const QList<QPushButton*> all = panel.findChildren<QPushButton*>();
    QList<QPushButton*> outputs;
    QPushButton* bus = nullptr;
    // Sorts the buttons by their captions before any reply has changed them. The list keeps the
    // order of the outputs; the bus switch has a caption of its own.
    for (QPushButton* b : all) {
        if (b->text() == QLatin1String("Turn on"))
            outputs << b;
        else if (b->text() == QLatin1String("Turn HV bus on"))
            bus = b;
    }
    QCOMPARE(outputs.size(), 3);
    QVERIFY(bus);
    // Builds a fresh reply for each call and assigns it to the Document, so nothing is carried
    // over from the reply before.
    const auto show = [&](int status, int faults) {
        QuorinDriver_Trio_SupplyState reply;
        reply.setValue(QuorinDriver_Trio_SupplyState::Status, status);
        reply.setValue(QuorinDriver_Trio_SupplyState::Faults, faults);
        document.getSupplyState() = reply;
    };
    // With the bus on and nothing else, only the first output can be switched.
    show(0x01, 0);
    QCOMPARE(QList<bool>({outputs[0]->isEnabled(), outputs[1]->isEnabled(), outputs[2]->isEnabled()}),
             QList<bool>({true, false, false}));
    QCOMPARE(bus->text(), QStringLiteral("Turn HV Bus off"));
    QCOMPARE(state(bus), QStringLiteral("on"));
    // The two further status bits release the second and third output, and the first one now
    // counts as on.
    show(0x07, 0);
    QCOMPARE(QList<bool>({outputs[0]->isEnabled(), outputs[1]->isEnabled(), outputs[2]->isEnabled()}),
             QList<bool>({true, true, true}));
    QCOMPARE(outputs[0]->text(), QStringLiteral("Turn off"));
    QCOMPARE(state(outputs[0]), QStringLiteral("on"));
    QCOMPARE(statusLabel(&panel)->text(), QString());
    // 0x20 is the error flag in the status, here together with the bus bit 0x01. It takes
    // precedence: the outputs are locked and the bus switch becomes the one that clears the error.
    show(0x21, 0x01);
    QCOMPARE(QList<bool>({outputs[0]->isEnabled(), outputs[1]->isEnabled(), outputs[2]->isEnabled()}),
             QList<bool>({false, false, false}));
    QCOMPARE(bus->text(), QStringLiteral("Clear error"));
    QCOMPARE(state(bus), QStringLiteral("error"));
    const QString faults = document.getSupplyState().faultText();
    QVERIFY(!faults.isEmpty());
    // The label must show the Document's own wording of the faults, so the test does not repeat
    // that text.
    QCOMPARE(statusLabel(&panel)->text(), faults);
    // The same reply again changes no text.
    bus->setText(QStringLiteral("marker"));
    show(0x21, 0x01);
    // The marker would be overwritten if the panel wrote its captions again for a reply equal to
    // the last one.
    QCOMPARE(bus->text(), QStringLiteral("marker"));
}

void tst_PSUPanels::trioSwitches()
{
    Tarsil_QuorinTrio_Document document;
    auto dispatcher = boost::make_shared<TrioRecorder>();
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    QPushButton* bus = button(&panel, QStringLiteral("Turn HV bus on"));
    // The range selector is created after the waveform selectors, so it is the last combo box.
    QComboBox* range = panel.findChildren<QComboBox*>().last();
    // Choosing a range sends nothing by itself. It travels with the command that turns the bus on,
    // where "100 V" is the payload byte 01.
    userSets(range, range->findText(QStringLiteral("100 V")));
    QVERIFY(writes(dispatcher).isEmpty());
    // Forgets what was sent before and returns only what this press caused, so the calls below do
    // not depend on each other's lines.
    const auto press = [&](QPushButton* b) {
        dispatcher->sent.clear();
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        return writes(dispatcher);
    };
    QCOMPARE(press(bus), QStringList{line(0x20, hex("01"))});
    // Collected before a reply arrives, while the three switches still read "Turn on"; the list
    // index is the output number less one.
    QList<QPushButton*> outputs;
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Turn on"))
            outputs << b;
    QCOMPARE(press(outputs[2]), QStringList{line(0x2c, QByteArray())});
    QuorinDriver_Trio_SupplyState reply;
    reply.setValue(QuorinDriver_Trio_SupplyState::Status, 0x07);
    document.getSupplyState() = reply;
    // The reply has marked the output as on, so the same kind of switch now sends an off command.
    // Its off command 0x2d differs from the bus's 0x32 below.
    QCOMPARE(press(outputs[0]), QStringList{line(0x2d, QByteArray())});
    QCOMPARE(press(bus), QStringList{line(0x32, QByteArray())});
    reply.setValue(QuorinDriver_Trio_SupplyState::Status, 0x21);
    document.getSupplyState() = reply;
    // In the error state the bus switch sends 0x31, not the 0x32 it sends to turn the bus off.
    QCOMPARE(press(bus), QStringList{line(0x31, QByteArray())});
}

void tst_PSUPanels::genericRangesPerModel_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("productCode");
    // Minimum and maximum of the voltage, then of the current.
    QTest::addColumn<QList<int>>("ranges");
    QTest::addColumn<bool>("polarityCombo");
    QTest::newRow("25/1") << "ZKah02501" << 25 << QList<int>{50, 2000, 10, 500} << true;
    QTest::newRow("19/1") << "ZKah01901" << 19 << QList<int>{100, 5000, 5, 200} << false;
    // A model without known ranges gets 0 to 0 for both inputs, so nothing but 0 can be entered.
    QTest::newRow("other") << "ZKah01701" << 17 << QList<int>{0, 0, 0, 0} << false;
}

void tst_PSUPanels::genericRangesPerModel()
{
    QFETCH(QString, serial);
    QFETCH(int, productCode);
    QFETCH(QList<int>, ranges);
    QFETCH(bool, polarityCombo);
    Tarsil_QuorinGeneric_Document document;
    // The model has to be in the Document before the panel is built, which takes its ranges and
    // its kind of polarity row from it.
    document.setModel(DeviceProductId(productCode, 1));
    TarsilPSUWidget panel(nullptr, &document, boost::make_shared<GenericRecorder>(), nullptr);
    QSpinBox* voltage = row<QSpinBox>(&panel, QStringLiteral("Voltage [V]"));
    QSpinBox* current = row<QSpinBox>(&panel, QStringLiteral("Current [uA]"));
    QCOMPARE((QList<int>{voltage->minimum(), voltage->maximum(), current->minimum(), current->maximum()}), ranges);
    // The row is there for either kind of model, as a selector or as a line edit. row() returns
    // null for the type that does not match, so exactly one of these two lookups succeeds.
    QCOMPARE(row<QComboBox>(&panel, QStringLiteral("Polarity")) != nullptr, polarityCombo);
    QCOMPARE(row<QLineEdit>(&panel, QStringLiteral("Polarity")) != nullptr, !polarityCombo);
    Q_UNUSED(serial);
}

void tst_PSUPanels::genericPolarityAndSwitch()
{
    ConnectedSupply supply(QStringLiteral("ZKah02501"));
    QVERIFY(supply.connected);
    Tarsil_QuorinGeneric_Document document;
    document.setModel(DeviceProductId(25, 1));
    // Only the negative side gets this gain. The same set point then encodes to different bytes
    // per polarity, and a panel that used the wrong side would be noticed.
    document.getNegativeUserData().setVoltageGain(3.0);
    auto dispatcher = boost::make_shared<GenericRecorder>();
    dispatcher->setConnection(supply.connection.get());
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    // Built, the panel gives the supply the set point it shows (the lowest voltage of the model).
    QCOMPARE(document.getVoltage().value(QuorinDriver_Generic_Voltage::Voltage).toInt(), 50);
    QCOMPARE(writes(dispatcher),
             QStringList{line(0x20, document.getVoltage().toRawData(document.getPositiveUserData()))});
    dispatcher->sent.clear();
    // Index 1 is negative. From here on the set point must be encoded with the negative user data.
    userSets(row<QComboBox>(&panel, QStringLiteral("Polarity")), 1);
    const QByteArray setPoint = document.getVoltage().toRawData(document.getNegativeUserData());
    QCOMPARE(setPoint.size(), 15);
    // As with the Alto, the polarity command 0x21 goes before the set point encoded for it.
    QCOMPARE(writes(dispatcher), (QStringList{line(0x21, hex("01")), line(0x20, setPoint)}));
    // Guards the comparison above: if both sides gave the same bytes, it could not tell them
    // apart.
    QVERIFY(setPoint != document.getVoltage().toRawData(document.getPositiveUserData()));

    // Every set-point control sends the whole set point.
    dispatcher->sent.clear();
    userSets(row<QSpinBox>(&panel, QStringLiteral("Closed loop DAC limit")), 1234);
    QCOMPARE(writes(dispatcher), QStringList{line(0x20, document.getVoltage().toRawData(document.getNegativeUserData()))});

    QPushButton* onOff = button(&panel, QStringLiteral("Turn output on"));
    dispatcher->sent.clear();
    // The output is off, so this press sends 0x24. The list is not cleared before the second
    // press, so the last comparison also checks the order of the two commands.
    QTest::mousePress(onOff, Qt::LeftButton);
    QuorinDriver_Generic_SupplyState reply;
    reply.setValue(QuorinDriver_Generic_SupplyState::ErrorCode, 1);
    document.getSupplyState() = reply;
    QCOMPARE(onOff->text(), QStringLiteral("Clear error"));
    QTest::mousePress(onOff, Qt::LeftButton);
    // In the error state the switch sends 0x25, which clears the error.
    QCOMPARE(writes(dispatcher), (QStringList{line(0x24, QByteArray()), line(0x25, QByteArray())}));
}

void tst_PSUPanels::switchOnWaitsForALatePreparation_data()
{
    QTest::addColumn<bool>("generic");
    QTest::addColumn<int>("outputOn");
    QTest::newRow("alto") << false << 0x26;
    QTest::newRow("generic 25/1") << true << 0x24;
}

void tst_PSUPanels::switchOnWaitsForALatePreparation()
{
    QFETCH(bool, generic);
    QFETCH(int, outputOn);
    ConnectedSupply supply(QStringLiteral("ZKah02501"));
    QVERIFY(supply.connected);
    Tarsil_QuorinAlto_Document alto;
    Tarsil_QuorinGeneric_Document genericDocument;
    genericDocument.setModel(DeviceProductId(25, 1));
    // The base type, so that either family's recorder can be kept here and given a preparation. It
    // also keeps the recorder alive after the panel is gone, and with it the list that sent points
    // to.
    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher;
    QStringList* sent = nullptr;
    std::unique_ptr<TarsilPSUWidget> panel;
    if (generic) {
        auto recorder = boost::make_shared<GenericRecorder>();
        recorder->setConnection(supply.connection.get());
        panel.reset(new TarsilPSUWidget(nullptr, &genericDocument, recorder, nullptr));
        recorder->nameOwner(panel.get(), QStringLiteral("poll"));
        sent = &recorder->sent;
        dispatcher = recorder;
    } else {
        auto recorder = boost::make_shared<AltoRecorder>();
        // The Alto recorder gets no connection; the connected supply above is needed by the
        // Generic alone.
        panel.reset(new TarsilPSUWidget(nullptr, &alto, recorder, nullptr, nullptr));
        recorder->nameOwner(panel.get(), QStringLiteral("poll"));
        sent = &recorder->sent;
        dispatcher = recorder;
    }
    // The filter of writes() again, on the list itself, because the recorder's type is no longer
    // known at this point.
    const auto switched = [&] {
        QStringList lines;
        for (const QString& l : *sent)
            if (!l.endsWith(QLatin1String(" poll")))
                lines << l;
        return lines;
    };
    TestLatePreparation late;
    // Set after the panel is built: it is the press on the switch that asks for this preparation,
    // not the construction.
    TarsilRunPreparation::set(dispatcher.get(), late.callable());
    QPushButton* onOff = button(panel.get(), generic ? QStringLiteral("Turn output on") : QStringLiteral("Turn on"));
    QVERIFY(onOff);
    QCOMPARE(state(onOff), QStringLiteral("off"));
    // Drops the set point that the Generic panel sends when it is built.
    sent->clear();

    // The press returns at once; a second press while the first waits adds nothing.
    QTest::mousePress(onOff, Qt::LeftButton);
    QTest::mousePress(onOff, Qt::LeftButton);
    // Two presses, one preparation; nothing may reach the supply before it has ended.
    QCOMPARE(late.runs, 1);
    QCOMPARE(switched(), QStringList());
    // Calls the completion held back by the test. The command goes out inside this call, and once
    // only, despite the two presses.
    late.pending.takeFirst()();
    QCOMPARE(switched(), QStringList{line(outputOn, QByteArray())});

    // The panel goes (its instrument did) before the preparation ends: nothing is switched on.
    QTest::mousePress(onOff, Qt::LeftButton);
    QCOMPARE(late.runs, 2);
    // The completion is still pending and outlives the panel. Calling it afterwards must not touch
    // the panel or send a second command, so the list still has the one line from before.
    panel.reset();
    late.pending.takeFirst()();
    QCOMPARE(switched(), QStringList{line(outputOn, QByteArray())});
}

void tst_PSUPanels::calmaWavoOndoPayloads()
{
    {
        Tarsil_QuorinCalma_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinCalma_RequestDispatcher>>();
        TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
        dispatcher->nameOwner(&panel, QStringLiteral("poll"));
        QSpinBox* coarse = row<QSpinBox>(&panel, QStringLiteral("Coarse voltage [mV]"));
        QDoubleSpinBox* fine = row<QDoubleSpinBox>(&panel, QStringLiteral("Fine voltage [uV]"));
        // The largest coarse value fits the two bytes it has in the payload.
        QCOMPARE(coarse->maximum(), 52000);
        QCOMPARE(fine->minimum(), -2500.0);
        QCOMPARE(fine->maximum(), 2500.0);
        userSets(coarse, 12345);
        userSets(fine, 0.1);
        // Two bytes of coarse voltage, then four of fine, low byte first. 12345 mV is 0x3039, sent
        // as 3930; 0.1 uV goes out in thousandths as 100 = 0x64. Each edit sends both values, so
        // the first line has a fine part of zero.
        QCOMPARE(writes(dispatcher), (QStringList{line(0x20, hex("393000000000")), line(0x20, hex("393064000000"))}));
        QuorinDriver_Calma_SupplyState reply;
        // Shown with one decimal: 51.24 becomes 51.2.
        reply.setValue(QuorinDriver_Calma_SupplyState::BusVoltage, 51.24);
        document.getSupplyState() = reply;
        QCOMPARE(statusLabel(&panel)->text(), QStringLiteral("Bus voltage [V] = 51.2"));
    }
    {
        Tarsil_QuorinWavo_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinWavo_RequestDispatcher>>();
        TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
        dispatcher->nameOwner(&panel, QStringLiteral("poll"));
        QDoubleSpinBox* amplitude = row<QDoubleSpinBox>(&panel, QStringLiteral("Amplitude [V]"));
        QVERIFY(!amplitude->isEnabled());
        // Index 1 is the triangle. Leaving DC opens the amplitude input and already sends a
        // complete set point, the first of the two lines below.
        userSets(row<QComboBox>(&panel, QStringLiteral("Waveform")), 1);
        QVERIFY(amplitude->isEnabled());
        userSets(row<QDoubleSpinBox>(&panel, QStringLiteral("Offset [V]")), -12.5);
        // Triangle, offset -12500 mV, amplitude 1000 mV, frequency 10000 mHz.
        QCOMPARE(writes(dispatcher), (QStringList{line(0x20, hex("0100000000e8031027")),
                                                line(0x20, hex("012ccfffffe8031027"))}));
        QuorinDriver_Wavo_SupplyState reply;
        reply.setValue(QuorinDriver_Wavo_SupplyState::Status, 0);
        // With the status 0 the calibration counts as invalid, so the display gives 0.0 uA and a
        // warning and does not show a number derived from this raw value.
        reply.setValue(QuorinDriver_Wavo_SupplyState::RawCurrent, 999);
        document.getSupplyState() = reply;
        QCOMPARE(statusLabel(&panel)->text(),
                 QStringLiteral("Output = off\nCurrent = 0.0 uA\nCurrent calibration invalid!"));
    }
    {
        Tarsil_QuorinOndo_Document document;
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinOndo_RequestDispatcher>>();
        TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
        dispatcher->nameOwner(&panel, QStringLiteral("poll"));
        QComboBox* waveform = row<QComboBox>(&panel, QStringLiteral("Waveform"));
        QCOMPARE(waveform->itemText(1), QStringLiteral("Triangle"));
        QCOMPARE(waveform->itemText(2), QStringLiteral("Sawtooth"));
        QDoubleSpinBox* frequency = row<QDoubleSpinBox>(&panel, QStringLiteral("Frequency [Hz]"));
        QVERIFY(!frequency->isEnabled());
        // The third entry of the selector, the sawtooth.
        userSets(waveform, 2);
        QVERIFY(frequency->isEnabled());
        QCOMPARE(writes(dispatcher).size(), 1);
        // The line is the command followed by the payload. The waveform byte is 01 although the
        // entry has index 2, so the position in the selector must not be used as the code.
        QVERIFY(writes(dispatcher).first().startsWith(QStringLiteral("20 01")));
        QCOMPARE(writes(dispatcher).first(), line(0x20, document.getVoltage().toRawData()));
        QCOMPARE(document.getVoltage().toRawData().size(), 7);
        // Back to the first entry: the frequency input is locked again.
        userSets(waveform, 0);
        QVERIFY(!frequency->isEnabled());
        QuorinDriver_Ondo_SupplyState reply;
        reply.setValue(QuorinDriver_Ondo_SupplyState::OutputOn, true);
        reply.setValue(QuorinDriver_Ondo_SupplyState::BusVoltage, 48.04);
        document.getSupplyState() = reply;
        // One decimal here too, 48.04 becoming 48.0. The text ends in a line break, which the
        // comparison includes.
        QCOMPARE(statusLabel(&panel)->text(), QStringLiteral("Output = on\nBus = 48.0 V\n"));
        dispatcher->sent.clear();
        // Looked up after the reply, which changed the caption to "Turn off"; a press then sends
        // 0x22.
        QPushButton* onOff = button(&panel, QStringLiteral("Turn off"));
        QVERIFY(onOff);
        QTest::mousePress(onOff, Qt::LeftButton);
        QCOMPARE(writes(dispatcher), QStringList{line(0x22, QByteArray())});
    }
}

void tst_PSUPanels::wavoCalibrationAsksFirst()
{
    Tarsil_QuorinWavo_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinWavo_RequestDispatcher>>();
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
    dispatcher->nameOwner(&panel, QStringLiteral("poll"));
    TestDialogs dialogs;
    // The dialog is answered without a user. With Cancel the press must leave the supply alone.
    dialogs.answer = QMessageBox::Cancel;
    QTest::mousePress(button(&panel, QStringLiteral("ZeroCal")), Qt::LeftButton);
    QVERIFY(writes(dispatcher).isEmpty());
    dialogs.answer = QMessageBox::Ok;
    QTest::mousePress(button(&panel, QStringLiteral("ZeroCal")), Qt::LeftButton);
    QTest::mousePress(button(&panel, QStringLiteral("LoadCal")), Qt::LeftButton);
    // An accepted calibration sends two commands: its own, 0x24 for zero or 0x25 for load, and
    // then 0x42. The presses come right after each other, and the pairs do not mix.
    QCOMPARE(writes(dispatcher), (QStringList{line(0x24, QByteArray()), line(0x42, QByteArray()),
                                            line(0x25, QByteArray()), line(0x42, QByteArray())}));
    // Message 0 is the cancelled dialog, so the accepted zero calibration is number 1 and the load
    // calibration number 2.
    QCOMPARE(dialogs.messages.value(1),
             QStringLiteral("%1 Run zero calibration: Disconnect all loads from the power supply!")
                 .arg(int(QMessageBox::Warning)));
    QVERIFY(dialogs.messages.value(2).endsWith(QStringLiteral(": Connect a 22 kOhm load to the power supply!")));
}

void tst_PSUPanels::documentGoneFirst()
{
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinCalma_RequestDispatcher>>();
    // On the heap, so that it can be destroyed while the panel, which only has a plain pointer to
    // it, goes on.
    auto document = std::make_unique<Tarsil_QuorinCalma_Document>();
    TarsilPSUWidget panel(nullptr, document.get(), dispatcher, nullptr);
    document.reset();
    // The panel lives on, keeps polling and is destroyed without touching the Document.
    QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->sent.isEmpty(), Timeout);
}

void tst_PSUPanels::altoRoundTripWithSimulatedSupply()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    installAltoCommands(*supply.instrument);
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinAlto_RequestDispatcher>(supply, &document);
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr, nullptr);
    QPushButton* onOff = button(&panel, QStringLiteral("Turn on"));
    // The status text can only come from an answered poll, so this waits for the first full trip
    // to the simulated supply and back.
    QTRY_COMPARE_WITH_TIMEOUT(statusLabel(&panel)->text(), QStringLiteral("Output off"), Timeout);
    QTest::mousePress(onOff, Qt::LeftButton);
    // The press alone does not change the display; the "on" appears when a later poll reports it.
    QTRY_COMPARE_WITH_TIMEOUT(state(onOff), QStringLiteral("on"), Timeout);
    QCOMPARE(onOff->text(), QStringLiteral("Turn off"));
    QCOMPARE(statusLabel(&panel)->text(), QStringLiteral("Output V-mode"));
    QTest::mousePress(onOff, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(state(onOff), QStringLiteral("off"), Timeout);
    // Keeps the switching commands out of the many polls among the requests. One press gave one
    // command, in the order on and off.
    QList<int> switches;
    for (const FtdiSimPacketInstrument::Request& request : supply.instrument->requests())
        if (request.command == 0x26 || request.command == 0x27)
            switches << request.command;
    QCOMPARE(switches, (QList<int>{0x26, 0x27}));
}

void tst_PSUPanels::silentOrUnpluggedSupplyHoldsOnePoll()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    installAltoCommands(*supply.instrument);
    // The instrument gives no reply to the state poll 0x46, while other commands are still
    // answered.
    supply.instrument->setSilent(0x46);
    Tarsil_QuorinAlto_Document document;
    // Records what the panel posts, so that polls posted and polls received can be counted apart.
    auto dispatcher = connectedDispatcher<CalibrationTestSupport::PostLog<Tarsil_QuorinAlto_RequestDispatcher>>(
        supply, &document);
    auto* panel = new TarsilPSUWidget(nullptr, &document, dispatcher, nullptr, nullptr);
    // Counts the polls that reached the instrument, by going through its requests again at each
    // call.
    const auto polls = [&] {
        int n = 0;
        for (const FtdiSimPacketInstrument::Request& request : supply.instrument->requests())
            n += request.command == 0x46;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(polls(), 1, Timeout);
    // While the first poll is unanswered, the later ones are dropped (not handed to the
    // driver), and the panel still takes the user's presses at once: a press that waited for
    // the poll would take its reply time-out.
    QVERIFY(TestWait::passTimers(1000));
    // Several poll intervals have passed by now. Counting on both sides shows that the later polls
    // were not posted at all, not merely still queued on their way to the instrument.
    QCOMPARE(dispatcher->count(0x46), 1);
    QCOMPARE(polls(), 1);
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(button(panel, QStringLiteral("Turn on")), Qt::LeftButton);
    // If the press waited for the unanswered poll, it would take at least this long to return.
    QVERIFY(clock.elapsed() < DeviceProtocolSettings::instance().replyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(supply.instrument->requests().last().command == 0x26, Timeout);

    // Unplugged mid-poll: the GUI goes on, the panel keeps its display, and its destruction
    // ends the poll.
    const QString shown = statusLabel(panel)->text();
    supply.instrument->unplug();
    QVERIFY(TestWait::passTimers(600));
    QCOMPARE(statusLabel(panel)->text(), shown);
    delete panel;
    // Taken after the panel is deleted. A timer that lived on would post again during the next 600
    // ms.
    const int posted = dispatcher->commands.size();
    QVERIFY(TestWait::passTimers(600));
    QCOMPARE(dispatcher->commands.size(), posted);
}

void tst_PSUPanels::trioRoundTripWithSimulatedSupply()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion{3, 0});
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimTrioSupply> sim = FtdiSimTrioSupply::install(*supply.instrument);
    Tarsil_QuorinTrio_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinTrio_RequestDispatcher>(supply, &document);
    TarsilPSUWidget panel(nullptr, &document, dispatcher, nullptr);
    QPushButton* bus = button(&panel, QStringLiteral("Turn HV bus on"));
    QTest::mousePress(bus, Qt::LeftButton);
    // The bus shows "on" only after a poll has reported it; the simulated supply is then asked
    // directly whether it really is.
    QTRY_COMPARE_WITH_TIMEOUT(state(bus), QStringLiteral("on"), Timeout);
    QVERIFY(sim->busOn());
    QPushButton* first = buttons(&panel, QStringLiteral("Turn on")).first();
    // The first output is released by a reply that reports the bus as on, so the press below has
    // to wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(first->isEnabled(), Timeout);
    QDoubleSpinBox* output1 = panel.findChildren<QDoubleSpinBox*>().first();
    // The value stays in the panel until Update is pressed; firmware 3.0 has these buttons.
    userSets(output1, 20.0);
    QTest::mousePress(buttons(&panel, QStringLiteral("Update")).first(), Qt::LeftButton);
    // The supply must hold the bytes the Document encodes for firmware 3.0. This waits, as the
    // request travels while the test runs on.
    QTRY_COMPARE_WITH_TIMEOUT(sim->setPoint(1), document.getVoltage1().toRawData(DeviceVersion{3, 0}), Timeout);
    QTest::mousePress(first, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(state(first), QStringLiteral("on"), Timeout);
    QVERIFY(sim->outputOn(1));
    QCOMPARE(sim->setPoint(1).size(), 7);
}

// What a supply panel shows as its set point is what its Document holds and what the simulated
// supply holds, when the panel comes with a script opened at connection (whatever the
// Document held before: the driver's defaults lie outside the Generic's ranges, and above the
// current limit a script gives the Alto panel) and after a polarity change. For each model the
// rows checked (label, the Document's value) and what the supply holds, by command byte,
// against the Document's encoding of it.
namespace {

// Pairs a caption with a function that reads the Document. A function and not a value, because the
// row is compared again after the polarity has changed.
struct ShownRow
{
    QString label;
    std::function<QVariant()> document;
};

// One set point of the supply, found by its command byte. The expected bytes are encoded when they
// are compared, so they follow the Document and its polarity.
struct HeldSetPoint
{
    int command;
    std::function<QByteArray()> expected;
    // What the supply holds before the program writes one.
    QByteArray initial;
};

// The input of a form row, or the input a grid label is the buddy of.
QWidget* inputOf(QWidget* panel, const QString& label)
{
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int i = 0; i < form->rowCount(); ++i) {
            QLayoutItem* labelItem = form->itemAt(i, QFormLayout::LabelRole);
            QLabel* caption = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            if (caption && caption->text() == label)
                return form->itemAt(i, QFormLayout::FieldRole)->widget();
        }
    }
    // The second way in, for inputs in a grid such as the Trio's outputs: their labels name the
    // input as buddy. A label without a buddy is passed over.
    for (QLabel* caption : panel->findChildren<QLabel*>()) {
        if (caption->text() == label && caption->buddy())
            return caption->buddy();
    }
    return nullptr;
}

QVariant shownValue(QWidget* input)
{
    // The two spin box classes do not derive from each other, so each needs its own cast.
    if (auto* spin = qobject_cast<QSpinBox*>(input))
        return spin->value();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(input))
        return spin->value();
    // The data of the entry and not its index, since the Document holds codes and the position in
    // the list can differ from them.
    if (auto* combo = qobject_cast<QComboBox*>(input))
        return combo->currentData();
    // An input of another kind gives an invalid value.
    return QVariant();
}

// The payload of the last request with the command byte the instrument received; otherwise
// what it holds from the start.
QByteArray lastPayload(const FtdiSimPacketInstrument& instrument, int command, const QByteArray& initial)
{
    // Goes through all requests and lets later ones overwrite earlier ones, so the last write
    // wins.
    QByteArray payload = initial;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests())
        if (request.command == command)
            payload = request.payload;
    return payload;
}

// Collects the differences of all rows into one text, so a failing run names them together. An
// empty text means that panel and Document agree.
QString mismatches(TarsilPSUWidget* panel, const QList<ShownRow>& rows)
{
    QStringList found;
    for (const ShownRow& row : rows) {
        QWidget* input = inputOf(panel, row.label);
        if (!input) {
            // A missing input counts as a difference; otherwise a renamed caption would go
            // unnoticed.
            found << row.label + QStringLiteral(": no such input");
            continue;
        }
        const QVariant shown = shownValue(input);
        const QVariant held = row.document();
        // Compared as numbers, because the input and the Document may hold the same value as
        // different types; the tolerance absorbs rounding.
        if (qAbs(variantToDouble(shown) - variantToDouble(held)) > 1e-9)
            found << QStringLiteral("%1 shows %2, the Document holds %3")
                         .arg(row.label, shown.toString(), held.toString());
    }
    return found.join(QLatin1String("; "));
}

} // namespace

void tst_PSUPanels::shownSetPointsAreTheSupplys_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("script");
    const QByteArray plain = "<config><ui><psucontrol/></ui></config>";
    QTest::newRow("Generic (19,1)") << "generic" << plain;
    QTest::newRow("Generic (25,1)") << "generic25" << plain;
    // The limits 500 V and 20 uA lie below what the Document starts with. The inputs have to cut
    // the values down, and both the Document and the supply must follow.
    QTest::newRow("Alto, limits below the Document's values")
        << "alto"
        << QByteArray("<config><ui><psucontrol ShowMode=\"true\" VoltageLimit=\"500\" CurrentLimit=\"20\"/></ui>"
                      "</config>");
    QTest::newRow("Trio") << "trio" << plain;
    QTest::newRow("Calma") << "calma" << plain;
    QTest::newRow("Wavo") << "wavo" << plain;
    QTest::newRow("Ondo") << "ondo" << plain;
}

void tst_PSUPanels::shownSetPointsAreTheSupplys()
{
    QFETCH(QString, family);
    QFETCH(QByteArray, script);
    const int limitMs = 60000;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Points the program's configuration at the temporary folder, so that the user's own settings
    // stay out of the test.
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    const QString path = folder.filePath(QStringLiteral("supply.kvx"));
    {
        // The block closes the file, which writes it out before the window opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
    }
    QString error;
    // Installed before the window is created, so that the program connects to the simulated
    // instrument.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::install(family, &error);
    QVERIFY2(simulated, qPrintable(error));
    const FtdiSimPacketInstrument& instrument = simulated->instrument();
    {
        // The inner block ends the window before the simulated instrument and the folder it uses
        // are destroyed, on an early return as well.
        TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
        TarsilContext& c = *window.context();
        TarsilPSUWidget* panel = nullptr;
        // The panel appears only after the program has connected and opened the script in the
        // event loop, hence the assignment inside the repeated condition.
        QTRY_VERIFY_WITH_TIMEOUT((panel = window.mainWidget()->findChild<TarsilPSUWidget*>()) != nullptr, limitMs);

        QList<ShownRow> rows;
        QList<HeldSetPoint> held;
        QString polarity;
        // Makes rows from pairs of caption and value id for any type with a value() method. The
        // pointer to the set and the id are captured by value, because the loop variables are gone
        // when the row is read; the Document itself must outlive the rows.
        const auto values = [](auto* set, std::initializer_list<std::pair<const char*, int>> labels) {
            QList<ShownRow> list;
            for (const auto& label : labels) {
                const int id = label.second;
                list << ShownRow{QString::fromLatin1(label.first), [set, id] { return set->value(id); }};
            }
            return list;
        };
        switch (c.deviceType) {
        case TarsilContext::QuorinGeneric:
        case TarsilContext::QuorinGeneric2: {
            Tarsil_QuorinGeneric_Document* d = &c.quorinGeneric.document;
            rows = values(&d->getVoltage(), {{"Voltage [V]", 0}, {"Current [uA]", 1}, {"Control mode", 2},
                                            {"Open loop DAC value", 3}, {"Closed loop DAC limit", 4}});
            // The command byte for the set point depends on the model, so it is looked up and not
            // written as a number.
            const DeviceProductId model = c.connectionState.productId();
            // The simulated supply starts with the driver's default set point.
            held << HeldSetPoint{
                QuorinDriver_Generic_CommRequest::commandFor(QuorinDriver_Generic_CommRequest::SetVoltage, model),
                [d] { return d->getVoltage().toRawData(d->activeUserData()); },
                QuorinDriver_Generic_Voltage().toRawData(QuorinDriver_Generic_UserData(model))};
            // A model without a selectable polarity leaves this name empty, and the test ends
            // after the first comparison.
            if (d->getModel().hasPolarity())
                polarity = QStringLiteral("Polarity");
            break;
        }
        case TarsilContext::QuorinAlto: {
            Tarsil_QuorinAlto_Document* d = &c.quorinAlto.document;
            // The ids belong to the set on the left of each list: 8, 9 and 4 are values of the
            // sampling, 0 and 1 of the voltage.
            rows = values(&d->getVoltage(), {{"Target voltage [V]", 0}, {"Current limit [uA]", 1}})
                   + values(&d->getSampling(), {{"Start voltage [V]", 8}, {"Stop voltage [V]", 9}, {"Number of steps", 4}})
                   + values(&d->getPolarity(), {{"Polarity", 0}});
            // The empty bytes stand for a supply that has received nothing yet, so the comparison
            // holds only after the program has written its set point.
            held << HeldSetPoint{0x20, [d] { return d->getVoltage().toRawData(d->getUserData(), d->getPolarity()); }, QByteArray()};
            polarity = QStringLiteral("Polarity");
            break;
        }
        case TarsilContext::QuorinTrio: {
            Tarsil_QuorinTrio_Document* d = &c.quorinTrio.document;
            QuorinDriver_Trio_Voltage* outputs[] = {&d->getVoltage1(), &d->getVoltage2(), &d->getVoltage3()};
            const DeviceVersion firmware = c.connectionState.firmwareVersion();
            for (int n = 0; n < 3; ++n) {
                QuorinDriver_Trio_Voltage* output = outputs[n];
                rows << ShownRow{QStringLiteral("Output %1 [V]").arg(n + 1), [output] { return output->value(0); }};
                // The outputs use consecutive commands: 0x21 + 0 for output 1 up to 0x21 + 2 =
                // 0x23 for output 3. The pointer and the firmware version are copied into the
                // function, as both are local here.
                held << HeldSetPoint{0x21 + n, [output, firmware] { return output->toRawData(firmware); }, QByteArray()};
            }
            break;
        }
        case TarsilContext::QuorinCalma: {
            auto* d = &c.quorinCalma.document;
            rows = values(&d->getVoltage(), {{"Coarse voltage [mV]", 0}, {"Fine voltage [uV]", 1}});
            held << HeldSetPoint{0x20, [d] { return d->getVoltage().toRawData(); }, QByteArray()};
            break;
        }
        case TarsilContext::QuorinWavo: {
            auto* d = &c.quorinWavo.document;
            rows = values(&d->getVoltage(),
                          {{"Waveform", 0}, {"Offset [V]", 1}, {"Amplitude [V]", 2}, {"Frequency [Hz]", 3}});
            held << HeldSetPoint{0x20, [d] { return d->getVoltage().toRawData(); }, QByteArray()};
            break;
        }
        case TarsilContext::QuorinOndo: {
            auto* d = &c.quorinOndo.document;
            rows = values(&d->getVoltage(),
                          {{"Waveform", 0}, {"Offset [V]", 1}, {"Amplitude [V]", 2}, {"Frequency [Hz]", 3}});
            held << HeldSetPoint{0x20, [d] { return d->getVoltage().toRawData(); }, QByteArray()};
            break;
        }
        default:
            // Leaves the test function at once, so the code below can rely on the rows and set
            // points having been filled in.
            QFAIL("not a supply");
        }

        // Waits for the driver to be idle, then compares the supply with the Document, and then
        // the panel with the Document. Agreement of both pairs means that the panel shows what the
        // supply holds. The bytes are compared as hex to make a failure readable.
        const auto agree = [&](const char* when) {
            QTRY_VERIFY_WITH_TIMEOUT(c.connectionState.driver()->isIdle(), limitMs);
            for (const HeldSetPoint& setPoint : held)
                QTRY_COMPARE_WITH_TIMEOUT(lastPayload(instrument, setPoint.command, setPoint.initial).toHex(),
                                          setPoint.expected().toHex(), limitMs);
            const QString wrong = mismatches(panel, rows);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(when), wrong)));
        };
        agree("opened");
        // A failed check inside agree() leaves only that function, so the failure has to be asked
        // for here before going on.
        if (QTest::currentTestFailed() || polarity.isEmpty())
            return;
        // Null if the polarity row is not a selector, which is a failure for a model that was said
        // to have one.
        auto* choice = qobject_cast<QComboBox*>(inputOf(panel, polarity));
        QVERIFY(choice);
        // The second comparison starts from a supply that still holds the set point for positive
        // polarity, so it passes only if the change sent a new one.
        userSets(choice, 1);
        agree("negative polarity");
    }
    FtdiBackend::setInstance(FtdiBackendPtr());
}

// Pictures for a visual check, taken only when TARSIL_SCREENSHOT_DIR names a folder: the Alto
// panel (with the sweep page) and the Trio panel (firmware 3), each connected to its simulated
// supply with an output on. With TARSIL_SCREENSHOT_HOLD (seconds) each window stays up that long,
// so the whole screen can be grabbed from outside.
void tst_PSUPanels::screenshots()
{
    const QString folder = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("TARSIL_SCREENSHOT_DIR is not set");
    // Gives 0 when the variable is not set or is not a number, and the windows then close without
    // a pause.
    const int hold = qEnvironmentVariableIntValue("TARSIL_SCREENSHOT_HOLD");
    const auto show = [&](QWidget& window, const QString& name) {
        // At least 520 pixels wide; the height is left to the size hint.
        window.resize(window.sizeHint().expandedTo(QSize(520, 0)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Gives the window time to paint and to take in further replies before it is grabbed.
        QTest::qWait(300);
        QVERIFY(window.grab().save(folder + QLatin1Char('/') + name));
        if (hold > 0)
            QTest::qWait(hold * 1000);
    };
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        QVERIFY(supply.connected);
        installAltoCommands(*supply.instrument);
        Tarsil_QuorinAlto_Document document;
        auto dispatcher = connectedDispatcher<Tarsil_QuorinAlto_RequestDispatcher>(supply, &document);
        const TarsilPSUWidgetSettings settings = settingsOf(QStringLiteral("ShowMode=\"true\""));
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tarsil - Alto"));
        QVBoxLayout* layout = new QVBoxLayout(&window);
        PlotDataStream stream;
        // The window owns the panel and is declared after the Document and the dispatcher, so the
        // panel is destroyed before them.
        auto* panel = new TarsilPSUWidget(&window, &document, dispatcher, &stream, &settings);
        layout->addWidget(panel);
        layout->addStretch(1);
        userSets(row<QSpinBox>(panel, QStringLiteral("Target voltage [V]")), 1200);
        QTest::mousePress(button(panel, QStringLiteral("Turn on")), Qt::LeftButton);
        // Waits for the caption to change, which happens with a reply, so the picture shows an
        // output that is really on.
        QTRY_COMPARE_WITH_TIMEOUT(button(panel, QStringLiteral("Turn off")) != nullptr, true, Timeout);
        show(window, QStringLiteral("psu-alto.png"));
        userSets(row<QComboBox>(panel, QStringLiteral("Mode")), 1);
        // The same window a second time, now on the sweep page and with the output still on.
        show(window, QStringLiteral("psu-alto-sweep.png"));
    }
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion{3, 0});
        QVERIFY(supply.connected);
        const boost::shared_ptr<FtdiSimTrioSupply> sim = FtdiSimTrioSupply::install(*supply.instrument);
        Tarsil_QuorinTrio_Document document;
        auto dispatcher = connectedDispatcher<Tarsil_QuorinTrio_RequestDispatcher>(supply, &document);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tarsil - Trio"));
        QVBoxLayout* layout = new QVBoxLayout(&window);
        auto* panel = new TarsilPSUWidget(&window, &document, dispatcher, nullptr);
        layout->addWidget(panel);
        layout->addStretch(1);
        QTest::mousePress(button(panel, QStringLiteral("Turn HV bus on")), Qt::LeftButton);
        // The output switch is locked until a reply reports the bus as on; a press before that
        // would be lost.
        QTRY_VERIFY_WITH_TIMEOUT(buttons(panel, QStringLiteral("Turn on")).first()->isEnabled(), Timeout);
        QTest::mousePress(buttons(panel, QStringLiteral("Turn on")).first(), Qt::LeftButton);
        // Exactly one hit, the first output: the caption of the bus switch is longer and does not
        // match.
        QTRY_COMPARE_WITH_TIMEOUT(buttons(panel, QStringLiteral("Turn off")).size(), 1, Timeout);
        show(window, QStringLiteral("psu-trio.png"));
    }
    {
        // The Generic (19,1): the set point it shows is the one its supply puts out.
        ConnectedSupply supply(QStringLiteral("ZKah01901"));
        QVERIFY(supply.connected);
        // The simulated commands and the Document are set to the same model, since ranges and
        // commands depend on it.
        installGenericCommands(*supply.instrument, DeviceProductId(19, 1));
        Tarsil_QuorinGeneric_Document document;
        document.setModel(DeviceProductId(19, 1));
        auto dispatcher = connectedDispatcher<Tarsil_QuorinGeneric_RequestDispatcher>(supply, &document);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tarsil - Generic"));
        QVBoxLayout* layout = new QVBoxLayout(&window);
        auto* panel = new TarsilPSUWidget(&window, &document, dispatcher, nullptr);
        layout->addWidget(panel);
        layout->addStretch(1);
        QTest::mousePress(button(panel, QStringLiteral("Turn output on")), Qt::LeftButton);
        // 100 is the lowest voltage of this model, the set point the panel shows and sends when it
        // is built. It is read back here as the measured output, so the picture has to wait for
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(row<QLineEdit>(panel, QStringLiteral("Output voltage [V]"))->text(),
                                  QStringLiteral("100"), 60000);
        show(window, QStringLiteral("psu-generic.png"));
    }
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion{1, 0});
        QVERIFY(supply.connected);
        FtdiSimTrioSupply::install(*supply.instrument);
        Tarsil_QuorinTrio_Document document;
        auto dispatcher = connectedDispatcher<Tarsil_QuorinTrio_RequestDispatcher>(supply, &document);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tarsil - Trio 1.x"));
        QVBoxLayout* layout = new QVBoxLayout(&window);
        layout->addWidget(new TarsilPSUWidget(&window, &document, dispatcher, nullptr));
        layout->addStretch(1);
        // Nothing is switched on here; the wait lets the first poll be answered, so the picture
        // shows the supply's state and not the initial display.
        QTest::qWait(500);
        show(window, QStringLiteral("psu-trio-fw1.png"));
    }
}

QTEST_MAIN(tst_PSUPanels)
#include "tst_PSUPanels.moc"
