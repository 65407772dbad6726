// The PWM panel of every family (send sequences, hold flags, the mode an edit writes without
// the mode row, the Tarsil II on-timer and trip notice), its settings, and the PWM override
// script action with the panels it tells.
#include "FrontEndTestSupport.h"
#include "PanelTestSupport.h"
#include "TestDialogs.h"

#include "controls/TarsilPWMOverrideScriptAction.h"
#include "controls/TarsilPWMWidget.h"
#include "controls/TarsilPWMWidgetSettings.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDomDocument>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;
using namespace PanelTestSupport;

namespace {

typedef TarsilPWMWidgetSettings S;

// Returns the spin box in the index-th row that carries the label, counting from 0; where both
// outputs have such a row, index 1 picks output 2. The result is null when there are too few rows
// or the field is another kind of widget. Callers use it unchecked, so the label must match a row
// the settings really show.
QSpinBox* spin(QWidget* panel, const QString& label, int index = 0)
{
    const QList<QWidget*> found = fields(panel, label);
    // The size test comes first because QList's operator[] must not be given an index past the
    // end.
    return found.size() > index ? qobject_cast<QSpinBox*>(found[index]) : nullptr;
}

// An observer that is no widget: remembers what it was told.
struct FakeObserver : TarsilPWMOverrideScriptAction::IPWMOverride
{
    // A bool goes through arg() as a number, so a hold on output 1 is logged as "1=1" and its
    // release as "1=0".
    void setOverride1(bool held) override { told << QStringLiteral("1=%1").arg(held); }
    void setOverride2(bool held) override { told << QStringLiteral("2=%1").arg(held); }
    QStringList told;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The tests build their own Document, dispatcher
// and panel, so nothing carries over from one to the next.
class tst_PWMPanel : public QObject
{
    Q_OBJECT

private slots:
    void settingsDefaultsAndLimits();
    void tarsilI_sendsAndHold();
    void tarsilII_sendsAndHolds();
    void basso_sendsAndHold();
    void trio_sendsAndModes();
    void rowsFollowSettings();
    void editWithoutModeRowSetsTheMode_data();
    void editWithoutModeRowSetsTheMode();
    void tarsilII_onTimer();
    void tarsilII_trip();
    void override_tarsilII();
    void override_singleOutput_data();
    void override_singleOutput();
    void override_releasesRegisteredPanels();
    void override_destroyedPanelIsSafe();
};

void tst_PWMPanel::settingsDefaultsAndLimits()
{
    XmlScriptResult result;
    TarsilPWMOverrideScriptActionList actions;
    S empty(element(QStringLiteral("<pwmcontrol/>")), result, &actions);
    QVERIFY(result.ok);
    // ShowPWMOnly is on by default, so a panel with default settings has no mode row. Tests that
    // need that row must switch the flag off themselves.
    for (int id : { S::ShowFrequency, S::ShowPWM1, S::ShowPWM2, S::ShowPWMOnly })
        QCOMPARE(empty.value(id).toBool(), true);
    for (int id : { S::ShowDigiOnly, S::ShowTimer })
        QCOMPARE(empty.value(id).toBool(), false);
    for (int id : { S::PWMMaxLimit, S::PWM1MaxLimit, S::PWM2MaxLimit })
        QCOMPARE(empty.value(id).toInt(), 100);
    QCOMPARE(empty.layoutRow(), -1);
    QCOMPARE(empty.layoutStretch(), 0);

    // 101 is the first value above the limit of 100. The attribute is reported once and keeps its
    // default of 100, while the other attribute of the same element is still read, here written in
    // capitals. A fresh result is used so that this failure stays apart from the checks above.
    XmlScriptResult bad;
    S tooHigh(element(QStringLiteral("<pwmcontrol PWMMaxLimit=\"101\" ShowTimer=\"TRUE\"/>")), bad, &actions);
    QVERIFY(!bad.ok);
    QCOMPARE(bad.messages.size(), 1);
    QVERIFY2(bad.messages[0].contains(QStringLiteral("out of range")), qPrintable(bad.messages[0]));
    QCOMPARE(tooHigh.value(S::PWMMaxLimit).toInt(), 100);
    QCOMPARE(tooHigh.value(S::ShowTimer).toBool(), true);
}

void tst_PWMPanel::tarsilI_sendsAndHold()
{
    Tarsil_I_Document document;
    // The duty cycle of 80 is set before the panel exists and lies above the limit of 50 given
    // below, so that the construction has something to lower.
    document.getPWM().setValue(Tarsil_I_DriverPWM::DutyCycle, 80);
    auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    dispatcher->setDocument(&document);
    S settings;
    settings.setValue(S::PWMMaxLimit, 50);
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
    // The limit lowers the Document's duty cycle, and the construction writes the lowered value.
    QCOMPARE(document.getPWM().value(Tarsil_I_DriverPWM::DutyCycle).toInt(), 50);
    // A recorded entry is the command, the payload in hex if there is one, and a closing dash. The
    // expected payload is taken from the Document after the limit was applied, so the bytes sent
    // must carry 50 and not 80.
    QCOMPARE(dispatcher->sent, QStringList() << QStringLiteral("23 %1 -").arg(QString::fromLatin1(
                                                    document.getPWM().toRawData().toHex())));
    QVERIFY(fields(&panel, QStringLiteral("Mode")).isEmpty());
    QVERIFY(fields(&panel, QStringLiteral("Digital high")).isEmpty());

    // The write made by the construction is still in the list and would be counted with the one
    // from the edit.
    dispatcher->sent.clear();
    spin(&panel, QStringLiteral("Duty cycle [%]"))->setValue(20);
    QCOMPARE(commands(dispatcher->sent), QStringList() << QStringLiteral("23"));

    // This family's sequence is the single command 23, so a hold leaves nothing to send. The edit
    // must still reach the Document, because that is the value written once the hold is released.
    panel.setOverride1(true);
    dispatcher->sent.clear();
    spin(&panel, QStringLiteral("Duty cycle [%]"))->setValue(30);
    QVERIFY(dispatcher->sent.isEmpty());
    QCOMPARE(document.getPWM().value(Tarsil_I_DriverPWM::DutyCycle).toInt(), 30);
}

void tst_PWMPanel::tarsilII_sendsAndHolds()
{
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    dispatcher->setDocument(&document);
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
    S settings;
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings, interpreter);
    // The order is part of the check: output 1 (23), output 2 (24), the frequency (22), then the
    // closing 2a. An edit of one field sends the whole sequence again, not just the command of
    // that field.
    const QStringList all = QStringList() << "23" << "24" << "22" << "2a";
    QCOMPARE(commands(dispatcher->sent), all);

    dispatcher->sent.clear();
    spin(&panel, QStringLiteral("Frequency [Hz]"))->setValue(1234);
    QCOMPARE(commands(dispatcher->sent), all);
    QCOMPARE(document.getPWMFrequency().value(Tarsil_II_DriverPWMFrequency::Frequency).toInt(), 1234);

    // Output 2 held: only its write is left out.
    panel.setOverride2(true);
    dispatcher->sent.clear();
    // Index 1 is the second row with this label, which belongs to output 2.
    spin(&panel, QStringLiteral("Duty cycle [%]"), 1)->setValue(40);
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "22" << "2a");
    QCOMPARE(document.getPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 40);

    // Both held: the frequency and the trailing command still go out.
    panel.setOverride1(true);
    dispatcher->sent.clear();
    spin(&panel, QStringLiteral("Duty cycle [%]"), 0)->setValue(10);
    QCOMPARE(commands(dispatcher->sent), QStringList() << "22" << "2a");

    panel.setOverride1(false);
    panel.setOverride2(false);
    dispatcher->sent.clear();
    // The value must differ from the 10 set above, since QSpinBox signals a change only when the
    // value really changes; setting 10 again would send nothing and the check would fail.
    spin(&panel, QStringLiteral("Duty cycle [%]"), 0)->setValue(11);
    QCOMPARE(commands(dispatcher->sent), all);
}

void tst_PWMPanel::basso_sendsAndHold()
{
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher> >();
    dispatcher->setDocument(&document);
    S settings;
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
    // The command numbers do not mean the same across families: here 24 carries the output and
    // comes first, while on the Tarsil II it writes output 2.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "24" << "23" << "28");

    panel.setOverride1(true);
    dispatcher->sent.clear();
    // The hold belongs to the output's write and not to the field edited: even a change of
    // frequency must leave out 24, while 23 and 28 still go out.
    spin(&panel, QStringLiteral("Frequency [Hz]"))->setValue(500);
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "28");
}

void tst_PWMPanel::trio_sendsAndModes()
{
    Tarsil_QuorinTrio_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinTrio_RequestDispatcher> >();
    S settings;
    // With the default of true the panel would have neither the "Mode" nor the "Digital high" row
    // that this test works on.
    settings.setValue(S::ShowPWMOnly, false);
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
    const QStringList all = QStringList() << "26" << "27" << "25" << "30";
    QCOMPARE(commands(dispatcher->sent), all);

    // No firmware known (major 0): the two basic modes only.
    QComboBox* mode = qobject_cast<QComboBox*>(fields(&panel, QStringLiteral("Mode")).value(0));
    QVERIFY(mode);
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->itemText(0), QStringLiteral("Singe-slope PWM"));
    // The item data holds the mode's number and not its position: 4 is the value that
    // editWithoutModeRowSetsTheMode expects in UpdateMask for digital mode.
    QCOMPARE(mode->itemData(1).toInt(), 4);

    // The Trio does not consult the hold flags.
    panel.setOverride1(true);
    panel.setOverride2(true);
    dispatcher->sent.clear();
    spin(&panel, QStringLiteral("Duty cycle [%]"), 1)->setValue(7);
    QCOMPARE(commands(dispatcher->sent), all);

    // Enabling rules on the mode.
    QSpinBox* duty = spin(&panel, QStringLiteral("Duty cycle [%]"));
    QWidget* digital = fields(&panel, QStringLiteral("Digital high")).value(0);
    // Entry 1 is the digital mode, so the duty cycle is locked and the level can be edited; going
    // back to entry 0 must reverse both. The two widgets fetched above and this combo box all
    // belong to output 1.
    mode->setCurrentIndex(1);
    QVERIFY(!duty->isEnabled());
    QVERIFY(digital->isEnabled());
    mode->setCurrentIndex(0);
    QVERIFY(duty->isEnabled());
    QVERIFY(!digital->isEnabled());
}

void tst_PWMPanel::rowsFollowSettings()
{
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
    S settings;
    // Setting both flags at once is the extreme case: the mode row goes, and so do the duty cycle
    // and the level, which leaves the group of output 1 without any of these rows.
    settings.setValue(S::ShowPWMOnly, true);
    settings.setValue(S::ShowDigiOnly, true);
    settings.setValue(S::ShowPWM2, false);
    settings.setValue(S::ShowFrequency, false);
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings, interpreter);
    QStringList titles;
    // Finding the single title "PWM 1" shows that hiding output 2 removes its whole group and not
    // just the rows in it.
    for (QGroupBox* group : panel.findChildren<QGroupBox*>())
        titles << group->title();
    QCOMPARE(titles, QStringList() << QStringLiteral("PWM 1"));
    // The timer row is absent because ShowTimer is off by default; the other rows are hidden by
    // the settings above. The label is passed as the message so that a failure names the row.
    for (const char* label : { "Mode", "Duty cycle [%]", "Digital high", "Frequency [Hz]", "Enable timer" })
        QVERIFY2(fields(&panel, QString::fromLatin1(label)).isEmpty(), label);
    // The hidden output is still written.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "24" << "22" << "2a");
}

void tst_PWMPanel::editWithoutModeRowSetsTheMode_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("pwmOnly");
    // Four families with two variants give eight rows. The family name is also what the test
    // branches on, and a name it does not know would run as the Trio.
    for (const char* family : {"Tarsil I", "Tarsil II", "Basso", "Trio"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, PWM only").arg(family))) << family << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, digital only").arg(family))) << family << false;
    }
}

void tst_PWMPanel::editWithoutModeRowSetsTheMode()
{
    // The outputs were left in the other mode (a post-stop "digiout" read back, or a "pwm"),
    // and the panel shows no mode row: a duty cycle (a level) the user sets puts the output
    // it belongs to in PWM (digital) mode, so that the write carries it to the instrument.
    // Another output keeps its mode.
    QFETCH(QString, family);
    QFETCH(bool, pwmOnly);
    // The modes are 2 for PWM and 4 for digital. In a "PWM only" row the outputs therefore start
    // at 4, and the edited one has to end at 2; a "digital only" row goes the other way.
    const int wanted = pwmOnly ? 2 : 4;
    const int other = pwmOnly ? 4 : 2;
    S settings;
    settings.setValue(S::ShowPWMOnly, pwmOnly);
    settings.setValue(S::ShowDigiOnly, !pwmOnly);
    // Edits the first matching row, which is output 1 where there are two outputs. The new value
    // must differ from the one shown, because neither widget signals when it is set to what it
    // already holds.
    const auto edit = [pwmOnly](QWidget* panel) {
        if (pwmOnly)
            spin(panel, QStringLiteral("Duty cycle [%]"))->setValue(70);
        else
            qobject_cast<QCheckBox*>(fields(panel, QStringLiteral("Digital high")).value(0))->setChecked(true);
    };

    if (family == QLatin1String("Tarsil I")) {
        Tarsil_I_Document document;
        // The mode is set before the panel is built, so that the panel starts out from an output
        // in the wrong mode.
        document.getPWM().setValue(Tarsil_I_DriverPWM::Mode, other);
        auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
        TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
        // The construction has already sent its own sequence; after clearing, request 0 is the
        // first write caused by the edit.
        dispatcher->requests.clear();
        edit(&panel);
        QCOMPARE(document.getPWM().value(Tarsil_I_DriverPWM::Mode).toInt(), wanted);
        // Comparing the payload with the Document shows that the changed mode was stored before
        // the write was put together, and did not just end up in the Document afterwards.
        QCOMPARE(dispatcher->requests.value(0)->payload(), document.getPWM().toRawData());
    } else if (family == QLatin1String("Tarsil II")) {
        Tarsil_II_Document document;
        document.getPWM1().setValue(Tarsil_II_DriverPWM::Mode, other);
        document.getPWM2().setValue(Tarsil_II_DriverPWM::Mode, other);
        auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
        auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
        TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings, interpreter);
        dispatcher->requests.clear();
        edit(&panel);
        QCOMPARE(document.getPWM1().value(Tarsil_II_DriverPWM::Mode).toInt(), wanted);
        // Output 2 was put in the same wrong mode but not edited, so it must keep it; a panel that
        // corrected both outputs would fail here.
        QCOMPARE(document.getPWM2().value(Tarsil_II_DriverPWM::Mode).toInt(), other);
        QCOMPARE(dispatcher->requests.value(0)->payload(), document.getPWM1().toRawData(false));
    } else if (family == QLatin1String("Basso")) {
        Tarsil_QuorinAlto_Document document;
        // This family and the Trio keep the mode in the UpdateMask field, with the same numbers 2
        // and 4.
        document.getPWM().setValue(QuorinDriver_Alto_PWM::UpdateMask, other);
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher> >();
        TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
        dispatcher->requests.clear();
        edit(&panel);
        QCOMPARE(document.getPWM().value(QuorinDriver_Alto_PWM::UpdateMask).toInt(), wanted);
        QCOMPARE(dispatcher->requests.value(0)->payload(), document.getPWM().toRawData());
    } else {
        Tarsil_QuorinTrio_Document document;
        document.getPWM1().setValue(QuorinDriver_Trio_PWM::UpdateMask, other);
        document.getPWM2().setValue(QuorinDriver_Trio_PWM::UpdateMask, other);
        auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinTrio_RequestDispatcher> >();
        TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings);
        dispatcher->requests.clear();
        edit(&panel);
        QCOMPARE(document.getPWM1().value(QuorinDriver_Trio_PWM::UpdateMask).toInt(), wanted);
        QCOMPARE(document.getPWM2().value(QuorinDriver_Trio_PWM::UpdateMask).toInt(), other);
        // The Trio's sequence begins with the write of output 1, so request 0 is the one to
        // compare.
        QCOMPARE(dispatcher->requests.value(0)->payload(), document.getPWM1().toRawData());
    }
}

void tst_PWMPanel::tarsilII_onTimer()
{
    Tarsil_II_Document document;
    document.getPWM1().setValue(Tarsil_II_DriverPWM::DutyCycle, 60);
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
    S settings;
    settings.setValue(S::ShowTimer, true);
    TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings, interpreter);
    QList<QPushButton*> buttons = panel.findChildren<QPushButton*>();
    // There is one start button per output, and index 0 is the one of output 1. It stays disabled
    // until "Enable timer" is ticked.
    QCOMPARE(buttons.size(), 2);
    QVERIFY(!buttons[0]->isEnabled());
    // Collects the status labels anew on each call, because their texts change as the timer runs.
    // Labels with other texts are passed over, and a missing index gives an empty string, which
    // fails the comparison instead of crashing.
    auto labelOf = [&panel](int index) {
        QStringList texts;
        for (QLabel* l : panel.findChildren<QLabel*>())
            if (l->text() == QLatin1String("Stopped") || l->text().startsWith(QLatin1String("Active")))
                texts << l->text();
        return texts.value(index);
    };
    QCOMPARE(labelOf(0), QStringLiteral("Stopped"));

    // Ticking "Enable timer" writes the stopped-timer form of output 1.
    dispatcher->sent.clear();
    dispatcher->requests.clear();
    qobject_cast<QCheckBox*>(fields(&panel, QStringLiteral("Enable timer")).value(0))->setChecked(true);
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "24" << "22" << "2a");
    // The Document holds a duty cycle of 60, yet the middle byte is 00: with the timer enabled but
    // not running, the output is written with no duty. Once started, the same byte becomes 3c,
    // which is 60.
    QCOMPARE(dispatcher->requests[0]->payload().toHex(), QByteArray("830000"));
    QVERIFY(buttons[0]->isEnabled());

    spin(&panel, QStringLiteral("Timer [s]"))->setValue(3);
    // Cleared after the time was entered, so that the lists hold just what the press sends.
    dispatcher->sent.clear();
    dispatcher->requests.clear();
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QCOMPARE(labelOf(0), QStringLiteral("Active (3 s)"));
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "24" << "22" << "2a");
    QCOMPARE(dispatcher->requests[0]->payload().toHex(), QByteArray("023c00")); // set values: 60 %

    dispatcher->sent.clear();
    dispatcher->requests.clear();
    // Calls the panel's tick slot by name for output 1, so the test need not wait for real
    // seconds. invokeMethod returns false if no such slot exists, hence the QVERIFY. Three ticks
    // take the 3 s to 2, to 1 and to "Stopped"; the first two must send nothing, and the last
    // sends the sequence with the stopped form.
    QVERIFY(QMetaObject::invokeMethod(&panel, "onUpdateTarsilIITimer", Q_ARG(int, 1)));
    QCOMPARE(labelOf(0), QStringLiteral("Active (2 s)"));
    QVERIFY(QMetaObject::invokeMethod(&panel, "onUpdateTarsilIITimer", Q_ARG(int, 1)));
    QCOMPARE(labelOf(0), QStringLiteral("Active (1 s)"));
    QVERIFY(dispatcher->sent.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(&panel, "onUpdateTarsilIITimer", Q_ARG(int, 1)));
    QCOMPARE(labelOf(0), QStringLiteral("Stopped"));
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23" << "24" << "22" << "2a");
    QCOMPARE(dispatcher->requests[0]->payload().toHex(), QByteArray("830000"));

    // A press while running stops at once with one send.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    dispatcher->sent.clear();
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QCOMPARE(labelOf(0), QStringLiteral("Stopped"));
    QCOMPARE(dispatcher->sent.size(), 4);
}

void tst_PWMPanel::tarsilII_trip()
{
    // Collects the message texts, so that the trip notice can be compared below.
    TestDialogs dialogs;
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
    S settings;
    {
        TarsilPWMWidget panel(nullptr, &document, dispatcher, &settings, interpreter);
        dispatcher->sent.clear();
        panel.tripped();
        QCOMPARE(dialogs.messages,
                 QStringList() << QStringLiteral("3 PWM tripped: A trip event was encountered. The PWM is disabled."));
        // A trip is answered with two commands without payload, in this order, and not with the
        // usual write sequence.
        QCOMPARE(dispatcher->sent, QStringList() << QStringLiteral("43 -") << QStringLiteral("44 -"));
    }
    // The destroyed panel has left the interpreter.
    QCOMPARE(interpreter->setTripHandler(nullptr), static_cast<Tarsil_II_StreamInterpreter::ITripHandler*>(nullptr));
}

void tst_PWMPanel::override_tarsilII()
{
    Tarsil_II_Document document;
    document.getPWM1().setValue(Tarsil_II_DriverPWM::DutyCycle, 70);
    document.getPWM2().setValue(Tarsil_II_DriverPWM::DutyCycle, 90);
    XmlScriptResult result;
    TarsilPWMOverrideScriptAction action(
        element(QStringLiteral("<pwmoverride DutyCycle2Override=\"true\" DutyCycle2=\"25\"/>")), result, &document);
    QVERIFY(result.ok);
    FakeObserver observer;
    action.addObserver(&observer);
    // The same observer is added a second time on purpose: registrations are not merged, so it is
    // told everything twice.
    action.addObserver(&observer);
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    action.execute(dispatcher.get());

    // This is a copy, so changing its duty cycle to 25 leaves the Document at 90, as the check
    // further down requires.
    Tarsil_II_DriverPWM expected2 = document.getPWM2();
    expected2.setValue(Tarsil_II_DriverPWM::DutyCycle, 25);
    const auto hex = [](const QByteArray& b) { return QString::fromLatin1(b.toHex()); };
    QCOMPARE(dispatcher->sent, QStringList()
                                   << QStringLiteral("23 %1 -").arg(hex(document.getPWM1().toRawData(false)))
                                   << QStringLiteral("24 %1 -").arg(hex(expected2.toRawData(false)))
                                   << QStringLiteral("22 %1 -").arg(hex(document.getPWMFrequency().toRawData()))
                                   << QStringLiteral("2a -"));
    // Observers hear about output 1 first and then output 2. Output 1 is reported too although it
    // is not overridden, with 0, and this is how an earlier hold gets released.
    QCOMPARE(observer.told, QStringList() << "1=0" << "1=0" << "2=1" << "2=1");
    // The Document keeps the user's value.
    QCOMPARE(document.getPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 90);

    XmlScriptResult bad;
    TarsilPWMOverrideScriptAction refused(element(QStringLiteral("<pwmoverride DutyCycle1=\"101\"/>")), bad, &document);
    QVERIFY(!bad.ok);
    // The refused 101 is neither kept nor cut down to 100; the value stays at 0.
    QCOMPARE(refused.value(TarsilPWMOverrideScriptAction::DutyCycle1).toInt(), 0);
}

void tst_PWMPanel::override_singleOutput_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("duty");
    QTest::addColumn<bool>("held");
    // Both spellings of the duty cycle are given, and the one without a number wins: 60 is sent,
    // not 30. The override flag is accepted without a number as well.
    QTest::newRow("second name stands") << "<pwmoverride DutyCycleOverride=\"1\" DutyCycle1=\"30\" DutyCycle=\"60\"/>"
                                        << 60 << true;
    // An override that names no duty cycle sends 0 and not the Document's 44, so the output is
    // held at zero.
    QTest::newRow("override without duty") << "<pwmoverride DutyCycle1Override=\"1\"/>" << 0 << true;
    // Without an override the Document's 44 is written and the observer is told that nothing is
    // held.
    QTest::newRow("no attributes") << "<pwmoverride/>" << 44 << false;
}

void tst_PWMPanel::override_singleOutput()
{
    QFETCH(QString, xml);
    QFETCH(int, duty);
    QFETCH(bool, held);

    Tarsil_I_Document tarsilI;
    tarsilI.getPWM().setValue(Tarsil_I_DriverPWM::DutyCycle, 44);
    XmlScriptResult result;
    TarsilPWMOverrideScriptAction actionI(element(xml), result, &tarsilI);
    FakeObserver observerI;
    actionI.addObserver(&observerI);
    auto dispatcherI = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    actionI.execute(dispatcherI.get());
    Tarsil_I_DriverPWM expectedI = tarsilI.getPWM();
    expectedI.setValue(Tarsil_I_DriverPWM::DutyCycle, duty);
    QCOMPARE(dispatcherI->sent, QStringList() << QStringLiteral("23 %1 -").arg(QString::fromLatin1(
                                                     expectedI.toRawData().toHex())));
    // With a single output there is one report; no entry for an output 2 may appear.
    QCOMPARE(observerI.told, QStringList() << QStringLiteral("1=%1").arg(held));

    Tarsil_QuorinAlto_Document alto;
    alto.getPWM().setValue(QuorinDriver_Alto_PWM::DutyCycle, 44);
    TarsilPWMOverrideScriptAction actionA(element(xml), result, &alto);
    FakeObserver observerA;
    actionA.addObserver(&observerA);
    auto dispatcherA = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher> >();
    actionA.execute(dispatcherA.get());
    // Both actions were read into the same result, so this one check covers the two of them.
    QVERIFY(result.ok);
    QuorinDriver_Alto_PWM expectedA = alto.getPWM();
    expectedA.setValue(QuorinDriver_Alto_PWM::DutyCycle, duty);
    QCOMPARE(commands(dispatcherA->sent), QStringList() << "24" << "23" << "28");
    // The override shows in the first request, 24, which carries the duty cycle on this family.
    QCOMPARE(dispatcherA->requests[0]->payload(), expectedA.toRawData());
    QCOMPARE(observerA.told, QStringList() << QStringLiteral("1=%1").arg(held));
}

void tst_PWMPanel::override_releasesRegisteredPanels()
{
    // Panels built by the settings are registered with every action of the script; the Trio's
    // never.
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();
    TarsilPWMOverrideScriptActionList actions;
    XmlScriptResult result;
    // The settings receive the address of the list while it is still empty. The actions are added
    // before the widget is created, which is when the panel gets registered with them.
    S settings(element(QStringLiteral("<pwmcontrol/>")), result, &actions);
    actions << boost::make_shared<TarsilPWMOverrideScriptAction>(
        element(QStringLiteral("<pwmoverride DutyCycle1Override=\"1\" DutyCycle1=\"5\"/>")), result, &document);
    actions << boost::make_shared<TarsilPWMOverrideScriptAction>(element(QStringLiteral("<pwmoverride/>")), result,
                                                                 &document);
    // The widget has no parent, so the smart pointer must delete it. It is declared after the
    // actions and is therefore destroyed before them.
    std::unique_ptr<QWidget> widget(settings.createTarsil_IIWidget(nullptr, &document, dispatcher, nullptr, interpreter));
    auto* panel = qobject_cast<TarsilPWMWidget*>(widget.get());
    QVERIFY(panel);

    actions[0]->execute(dispatcher.get());
    QVERIFY(panel->override1());
    QVERIFY(!panel->override2());
    dispatcher->sent.clear();
    // The edit during the hold is stored but not sent for output 1, so 23 is missing. The 33
    // entered here is what the release has to write.
    spin(panel, QStringLiteral("Duty cycle [%]"), 0)->setValue(33);
    QCOMPARE(commands(dispatcher->sent), QStringList() << "24" << "22" << "2a");

    // A later action without attributes releases the hold and writes the Document's value.
    dispatcher->sent.clear();
    dispatcher->requests.clear();
    actions[1]->execute(dispatcher.get());
    QVERIFY(!panel->override1());
    // The action was created before the 33 was entered, so it must read the Document when it runs
    // and not when it is built. Neither the override's 5 nor the earlier value may be sent.
    QCOMPARE(dispatcher->requests[0]->payload(), document.getPWM1().toRawData(false));
    QCOMPARE(document.getPWM1().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 33);

    Tarsil_QuorinTrio_Document trio;
    auto trioDispatcher = boost::make_shared<Recording<Tarsil_QuorinTrio_RequestDispatcher> >();
    std::unique_ptr<QWidget> trioPanel(settings.createQuorinTrioWidget(nullptr, &trio, trioDispatcher, nullptr, {}));
    // The Trio panel comes from the same settings and so from the same list of actions. Running
    // the override again would set its hold flag if it had been registered.
    actions[0]->execute(dispatcher.get());
    QVERIFY(!static_cast<TarsilPWMWidget*>(trioPanel.get())->override1());
}

void tst_PWMPanel::override_destroyedPanelIsSafe()
{
    Tarsil_I_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    TarsilPWMOverrideScriptActionList actions;
    XmlScriptResult result;
    actions << boost::make_shared<TarsilPWMOverrideScriptAction>(
        element(QStringLiteral("<pwmoverride DutyCycleOverride=\"1\" DutyCycle=\"12\"/>")), result, &document);
    S settings(element(QStringLiteral("<pwmcontrol/>")), result, &actions);
    // A plain pointer, because this panel is deleted by hand below while the action it is
    // registered with lives on.
    QWidget* first = settings.createTarsil_IWidget(nullptr, &document, dispatcher, nullptr, {});
    std::unique_ptr<QWidget> second(settings.createTarsil_IWidget(nullptr, &document, dispatcher, nullptr, {}));
    delete first; // the script's panels were rebuilt; the action lives on

    dispatcher->sent.clear();
    // The action must no longer reach the deleted panel but must still tell the second one. The
    // command goes out once, however many panels are registered.
    actions[0]->execute(dispatcher.get());
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23");
    QVERIFY(static_cast<TarsilPWMWidget*>(second.get())->override1());

    // Now no panel is left to tell, and the action must still send its write.
    second.reset();
    dispatcher->sent.clear();
    actions[0]->execute(dispatcher.get());
    QCOMPARE(commands(dispatcher->sent), QStringList() << "23");
}

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_MAIN(tst_PWMPanel)
#include "tst_PWMPanel.moc"
