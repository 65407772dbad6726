// The signal-generator panel of Tarsil I and II (writes per edit, preview sampling and clamping,
// the Tarsil II sweep panel) and its settings with the sweep permission texts.
#include "FrontEndTestSupport.h"
#include "PanelTestSupport.h"

#include "controls/TarsilSignalGeneratorWidget.h"
#include "controls/TarsilSignalGeneratorWidgetSettings.h"
#include "controls/TarsilPWMWidget.h"
#include "controls/TarsilPWMWidgetSettings.h"

#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"

#include "plot/Plot.h"
#include "plot/PlotSeries.h"

#include <QComboBox>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;
using namespace PanelTestSupport;

namespace {

typedef TarsilSignalGeneratorWidgetSettings S;

// These two texts are compared word for word with the settings' error and with the label on the
// panel, so a change of wording there has to be repeated here.
const char* const kFirmwareText =
    "Sweep mode is only supported for Tarsil-II devices with a firmware version of 3.2 or higher!";
const char* const kChannelText = "Sweep mode is only supported on ADC channel 1!";

// Needs a panel built with ShowGraph, since previewPlot() is null without it; preview() checks
// that before calling.
QVector<Sample> previewSamples(TarsilSignalGeneratorWidget& panel)
{
    return panel.previewPlot()->series(panel.previewSeriesId())->samples();
}

} // namespace

// Each test builds its own document, dispatcher and settings, so no test depends on edits made by
// another.
class tst_SignalGeneratorPanel : public QObject
{
    Q_OBJECT

private slots:
    void settings_sweepPermission_data();
    void settings_sweepPermission();
    void tarsilI_edits();
    void preview_data();
    void preview();
    void previewAxisReadable();
    void tarsilII_normalSendsNothingAtStart();
    void tarsilII_sweep();
    void errorDisplay();
    void screenshots();
};

void tst_SignalGeneratorPanel::settings_sweepPermission_data()
{
    // Code and variant make up the product id, major and minor the firmware version. An empty
    // error means that the sweep is allowed or was not asked for.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error");
    QTest::newRow("no attributes") << 8 << 1 << 1 << 0 << "<signalgenerator/>" << QString();
    // Version 9.9 would be high enough, so this row shows that the product is checked as well as
    // the number.
    QTest::newRow("Tarsil I") << 7 << 0 << 9 << 9 << "<signalgenerator SweepMode=\"true\"/>" << kFirmwareText;
    QTest::newRow("Tarsil II 3.1") << 8 << 1 << 3 << 1 << "<signalgenerator SweepMode=\"true\"/>" << kFirmwareText;
    // The variant has to match too, not just the code 8. SweepMode also accepts "1" for true here.
    QTest::newRow("other variant") << 8 << 2 << 4 << 0 << "<signalgenerator SweepMode=\"1\"/>" << kFirmwareText;
    // 3.2 is the lowest version that passes, so the refusal comes from the channel and carries the
    // other text.
    QTest::newRow("3.2 on DAC 2") << 8 << 1 << 3 << 2 << "<signalgenerator SweepMode=\"true\" DACNumber=\"2\"/>"
                                  << kChannelText;
    // The minor number 0 is below 2, but major 4 decides: the version is compared as a whole, not
    // part by part.
    QTest::newRow("4.0 on DAC 1") << 8 << 1 << 4 << 0 << "<signalgenerator SweepMode=\"true\" DACNumber=\"1\"/>"
                                  << QString();
}

void tst_SignalGeneratorPanel::settings_sweepPermission()
{
    QFETCH(int, code);
    QFETCH(int, variant);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, xml);
    QFETCH(QString, error);
    XmlScriptResult result;
    S settings(DeviceProductId(code, variant), DeviceVersion(major, minor), element(xml), result);
    QVERIFY(result.ok); // a refused sweep leaves the script valid
    QCOMPARE(settings.errorText(), error);
    QCOMPARE(settings.hasError(), !error.isEmpty());
    // None of the rows gives a layout row, so this is the default.
    QCOMPARE(settings.layoutRow(), 1);

    // An impossible channel number is an error of the script itself, unlike a refused sweep: the
    // result turns false and the channel stays at 1.
    XmlScriptResult bad;
    S dac3(DeviceProductId(8, 1), DeviceVersion(4, 0), element(QStringLiteral("<signalgenerator DACNumber=\"3\"/>")),
           bad);
    QVERIFY(!bad.ok);
    QCOMPARE(dac3.value(S::DACNumber).toInt(), 1);
}

void tst_SignalGeneratorPanel::tarsilI_edits()
{
    Tarsil_I_Document document;
    // The recording dispatcher keeps what the panel sends: sent holds a line of text per request,
    // requests the request objects with their payload.
    auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    S settings;
    TarsilSignalGeneratorWidget panel(nullptr, &document, dispatcher, &settings);
    // Default settings ask for no preview, and building the panel must not write to the device.
    QVERIFY(!panel.previewPlot());
    QVERIFY(dispatcher->sent.isEmpty());

    auto* waveform = qobject_cast<QComboBox*>(field(&panel, QStringLiteral("Waveform")));
    QCOMPARE(waveform->count(), 3);
    QCOMPARE(waveform->itemText(0), QStringLiteral("DC"));
    QCOMPARE(waveform->itemText(1), QStringLiteral("Ramp"));
    QCOMPARE(waveform->itemText(2), QStringLiteral("Sinusoidal"));
    QCOMPARE(waveform->itemData(2).toInt(), 2);
    auto* frequency = qobject_cast<QSpinBox*>(field(&panel, QStringLiteral("Frequency [HZ]")));
    QVERIFY(frequency);
    QCOMPARE(frequency->maximum(), 2500);

    // Sinusoidal is chosen first so that the later step to DC is a real change: a combo box sends
    // no change signal when its current index is set again. The writes of this first step are then
    // cleared.
    waveform->setCurrentIndex(2);
    QVERIFY(frequency->isEnabled());
    dispatcher->sent.clear();
    waveform->setCurrentIndex(0);
    // DC has neither frequency nor amplitude, so both editors are disabled while the offset stays
    // open.
    QVERIFY(!frequency->isEnabled());
    QVERIFY(!field(&panel, QStringLiteral("Amplitude [V]"))->isEnabled());
    QVERIFY(field(&panel, QStringLiteral("Offset [V]"))->isEnabled());
    // One edit makes one write. The first payload byte is the waveform code, 0 for DC.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "24");
    QCOMPARE(dispatcher->requests.last()->payload().at(0), char(0));

    dispatcher->sent.clear();
    qobject_cast<QDoubleSpinBox*>(field(&panel, QStringLiteral("Offset [V]")))->setValue(1.5);
    // The expected bytes come from the document after the edit. This shows that the new offset was
    // stored there first and that the whole DAC block was sent, not just the changed value.
    QCOMPARE(dispatcher->sent, QStringList() << QStringLiteral("24 %1 -").arg(QString::fromLatin1(
                                                    document.getDAC().toRawData().toHex())));

    // Refresh over a panel without preview does nothing.
    QTest::keyClick(&panel, Qt::Key_F5);
}

void tst_SignalGeneratorPanel::preview_data()
{
    // Span is the time the preview covers; minimum and maximum are the extremes of the drawn curve
    // after the limit at 5 V.
    QTest::addColumn<int>("shape");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    // The time span goes down in steps of ten as the frequency rises: 1 s at 5 Hz, 0.1 s at 50 Hz,
    // 10 ms at 1 kHz and 1 ms at 2 kHz.
    QTest::newRow("1 kHz sine: 10 ms") << 2 << 1000.0 << 1.0 << 0.0 << 0.01 << -1.0 << 1.0;
    QTest::newRow("2 kHz sine: 1 ms") << 2 << 2000.0 << 1.0 << 0.0 << 0.001 << -1.0 << 1.0;
    // The ramp would climb from 3 V to 3 + 4 = 7 V and is cut at 5 V.
    QTest::newRow("50 Hz ramp cut at 5 V") << 1 << 50.0 << 4.0 << 3.0 << 0.1 << 3.0 << 5.0;
    // The lower peak 0.5 - 5 = -4.5 V is drawn as it is; the upper one, 5.5 V, is cut to 5 V.
    QTest::newRow("sine clamped both ways") << 2 << 5.0 << 5.0 << 0.5 << 1.0 << -4.5 << 5.0;
    // DC ignores the amplitude: minimum and maximum are both the offset, over a fixed-looking line
    // of 100 s.
    QTest::newRow("DC not clamped") << 0 << 10.0 << 1.0 << -4.0 << 100.0 << -4.0 << -4.0;
}

void tst_SignalGeneratorPanel::preview()
{
    QFETCH(int, shape);
    QFETCH(double, frequency);
    QFETCH(double, amplitude);
    QFETCH(double, offset);
    QFETCH(double, span);
    QFETCH(double, minimum);
    QFETCH(double, maximum);

    Tarsil_II_Document document;
    Tarsil_II_DriverDAC& dac = document.getDAC1();
    // The values go into the document before the panel exists, so the test also shows that the
    // preview is drawn on construction, without an edit.
    dac.setValue(Tarsil_II_DriverDAC::WaveformShape, shape);
    dac.setValue(Tarsil_II_DriverDAC::Frequency, frequency);
    dac.setValue(Tarsil_II_DriverDAC::Amplitude, amplitude);
    dac.setValue(Tarsil_II_DriverDAC::Offset, offset);
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    XmlScriptResult result;
    S settings(DeviceProductId(8, 1), DeviceVersion(4, 0), element(QStringLiteral("<signalgenerator ShowGraph=\"1\"/>")),
               result);
    TarsilSignalGeneratorWidget panel(nullptr, &document, dispatcher, nullptr, &settings);
    QVERIFY(panel.previewPlot());

    const QVector<Sample> samples = previewSamples(panel);
    // Both ends of the span are sampled, hence the odd counts: 1000 steps need 1001 points. For
    // the 1 kHz sine that is 10 ms / 1000 = 10 us per step, or 100 steps per period, fine enough
    // to meet the peaks within the tolerance below.
    QCOMPARE(samples.size(), shape == 0 ? 101 : 1001);
    QCOMPARE(samples.first().x, 0.0);
    QVERIFY(qAbs(samples.last().x - span) < 1e-9);
    QVERIFY(qAbs(panel.previewPlot()->series(panel.previewSeriesId())->maxKey() - span) < 1e-9);
    // The search starts from the first sample, so no made-up limit can end up as a result; the
    // size check above makes sure there is one.
    double low = samples.first().y, high = samples.first().y;
    for (const Sample& s : samples) {
        low = qMin(low, s.y);
        high = qMax(high, s.y);
    }
    QVERIFY2(qAbs(low - minimum) < 1e-3, qPrintable(QString::number(low)));
    QVERIFY2(qAbs(high - maximum) < 1e-3, qPrintable(QString::number(high)));
    if (shape == 1)
        QCOMPARE(samples.first().y, offset); // the ramp rises from the offset
}

void tst_SignalGeneratorPanel::previewAxisReadable()
{
    // Given no more room than it asks for at least (a window full of other panels), the Tarsil I
    // preview still shows its value axis with room between the tick labels (5 ... -5 V).
    Tarsil_I_Document document;
    Tarsil_I_DriverDAC& dac = document.getDAC();
    dac.setValue(Tarsil_I_DriverDAC::WaveformShape, 2);
    dac.setValue(Tarsil_I_DriverDAC::Frequency, 50);
    dac.setValue(Tarsil_I_DriverDAC::Amplitude, 1.5);
    auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    XmlScriptResult result;
    S settings(DeviceProductId(7, 0), DeviceVersion(1, 0), element(QStringLiteral("<signalgenerator ShowGraph=\"1\"/>")),
               result);
    // The window is declared after the document and the settings and is therefore destroyed before
    // them. The panel is its child and is deleted with it while both still exist.
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QWidget* others = new QWidget;
    others->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The filler takes all the stretch and the panel gets none. With the window at its minimum
    // height, the preview is left with the least room it asks for.
    layout->addWidget(others, 1);
    auto* panel = new TarsilSignalGeneratorWidget(&window, &document, dispatcher, &settings);
    layout->addWidget(panel, 0);
    QVERIFY(panel->previewPlot());
    window.resize(900, window.minimumSizeHint().height());
    window.show();
    // Pixel positions mean something only once the window is shown and laid out. The immediate
    // replot then brings the ticks up to date with the final size before they are read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCustomPlot* plot = panel->previewPlot()->plotWidget();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    QCPAxis* axis = plot->yAxis;
    const QVector<double> ticks = axis->tickVector();
    // With fewer than two ticks the loop below would compare nothing and pass, so a useful number
    // of them is required first.
    QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
    const int line = QFontMetrics(axis->tickLabelFont()).height();
    for (int i = 1; i < ticks.size(); ++i) {
        // Pixels count downwards while values rise upwards, so the difference is taken without its
        // sign. It must be at least one line of the label font, or neighbouring labels would
        // overlap.
        const double gap = qAbs(axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1]));
        QVERIFY2(gap >= line, qPrintable(QStringLiteral("%1 px between %2 and %3 (labels %4 px high, plot %5 px)")
                                             .arg(gap).arg(ticks[i - 1]).arg(ticks[i]).arg(line).arg(plot->height())));
    }
}

void tst_SignalGeneratorPanel::tarsilII_normalSendsNothingAtStart()
{
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    XmlScriptResult result;
    S settings(DeviceProductId(8, 1), DeviceVersion(4, 0), element(QStringLiteral("<signalgenerator DACNumber=\"2\"/>")),
               result);
    TarsilSignalGeneratorWidget panel(nullptr, &document, dispatcher, nullptr, &settings);
    // In normal mode the panel just shows what the document holds; the first write comes with the
    // first edit. The sweep panel differs, see tarsilII_sweep.
    QVERIFY(dispatcher->sent.isEmpty());
    QVERIFY(panel.findChild<QGroupBox*>()->title() == QStringLiteral("Signal generator 2"));
    auto* frequency = qobject_cast<QDoubleSpinBox*>(field(&panel, QStringLiteral("Frequency [HZ]")));
    QVERIFY(frequency);
    QCOMPARE(frequency->singleStep(), 0.5);
    QCOMPARE(frequency->maximum(), 20000.0);
    qobject_cast<QDoubleSpinBox*>(field(&panel, QStringLiteral("Amplitude [V]")))->setValue(2.0);
    // Channel 2 is written with command 26 and the block of DAC 2; channel 1 uses 25, as the sweep
    // test shows.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "26");
    QCOMPARE(dispatcher->requests[0]->payload(), document.getDAC2().toRawData());
}

void tst_SignalGeneratorPanel::tarsilII_sweep()
{
    Tarsil_II_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    XmlScriptResult result;
    S settings(DeviceProductId(8, 1), DeviceVersion(3, 2), element(QStringLiteral("<signalgenerator SweepMode=\"1\"/>")),
               result);
    PlotDataStream stream;
    TarsilSignalGeneratorWidget panel(nullptr, &document, dispatcher, &stream, &settings);
    // A sweep panel writes at once, unlike the normal one: command 25 with the DAC block, whose
    // first byte is now waveform code 3, and then 45. The order is part of the check.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "25" << "45");
    QCOMPARE(dispatcher->requests[0]->payload().at(0), char(3));
    QCOMPARE(panel.findChild<QGroupBox*>()->title(), QStringLiteral("Signal generator sweep 1"));

    dispatcher->sent.clear();
    qobject_cast<QDoubleSpinBox*>(field(&panel, QStringLiteral("Stop voltage [V]")))->setValue(2.0);
    // A sweep limit belongs to the DAC block, so its edit sends command 25 alone, without
    // repeating 45.
    QCOMPARE(commands(dispatcher->sent), QStringList() << "25");
    QCOMPARE(document.getDAC1().value(Tarsil_II_DriverDAC::SweepStop).toDouble(), 2.0);

    dispatcher->sent.clear();
    auto* steps = qobject_cast<QSpinBox*>(field(&panel, QStringLiteral("Number of steps")));
    QCOMPARE(steps->maximum(), 5001);
    // The number of steps is kept as the sample count of the document's sampling settings. The
    // edit changes the document but sends nothing.
    steps->setValue(123);
    QVERIFY(dispatcher->sent.isEmpty());
    QCOMPARE(document.getSampling().value(Tarsil_II_DriverSampling::SampleCount).toInt(), 123);
    auto* increment = qobject_cast<QComboBox*>(field(&panel, QStringLiteral("Step time increment")));
    QCOMPARE(increment->count(), 14);
    QCOMPARE(increment->itemText(13), QStringLiteral("2 s"));
    // The code stored with an entry is not its position: the last of the 14 entries has index 13
    // but code 16. Code that reads this box has to take the item data.
    QCOMPARE(increment->itemData(13).toInt(), 16);
}

void tst_SignalGeneratorPanel::errorDisplay()
{
    Tarsil_I_Document document;
    auto dispatcher = boost::make_shared<Recording<Tarsil_I_RequestDispatcher> >();
    XmlScriptResult result;
    S settings(DeviceProductId(7, 0), DeviceVersion(1, 0), element(QStringLiteral("<signalgenerator SweepMode=\"1\"/>")),
               result);
    TarsilSignalGeneratorWidget panel(nullptr, &document, dispatcher, &settings);
    QCOMPARE(panel.findChild<QGroupBox*>()->title(), QStringLiteral("Signal generator"));
    // A refused sweep leaves a panel with the error text in place of the editors. The waveform
    // field is therefore missing and nothing is sent.
    QCOMPARE(panel.findChild<QLabel*>()->text(), QString::fromLatin1(kFirmwareText));
    QVERIFY(!field(&panel, QStringLiteral("Waveform")));
    QVERIFY(dispatcher->sent.isEmpty());
}

// Pictures for a visual check, taken only when TARSIL_SCREENSHOT_DIR names a folder: a Tarsil II
// PWM panel with its on-timer above a signal generator with its preview. With
// TARSIL_SCREENSHOT_HOLD (seconds) the window stays up that long, so the whole screen can be
// grabbed from outside.
void tst_SignalGeneratorPanel::screenshots()
{
    const QString folder = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    // QSKIP leaves the function here, so an ordinary run opens no window and writes no file.
    if (folder.isEmpty())
        QSKIP("TARSIL_SCREENSHOT_DIR is not set");
    Tarsil_II_Document document;
    document.getPWMFrequency().setValue(Tarsil_II_DriverPWMFrequency::Frequency, 1000);
    document.getPWM1().setValue(Tarsil_II_DriverPWM::DutyCycle, 35);
    document.getPWM2().setValue(Tarsil_II_DriverPWM::Mode, 4);
    Tarsil_II_DriverDAC& dac = document.getDAC1();
    dac.setValue(Tarsil_II_DriverDAC::WaveformShape, 2);
    dac.setValue(Tarsil_II_DriverDAC::Frequency, 250.0);
    dac.setValue(Tarsil_II_DriverDAC::Amplitude, 2.5);
    dac.setValue(Tarsil_II_DriverDAC::Offset, 0.5);
    // Both panels share one document, one dispatcher and one interpreter, and both are built
    // through the settings' factory method rather than directly as in the other tests.
    auto dispatcher = boost::make_shared<Recording<Tarsil_II_RequestDispatcher> >();
    auto interpreter = boost::make_shared<Tarsil_II_StreamInterpreter>();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarsil"));
    QVBoxLayout* layout = new QVBoxLayout(&window);
    // Declared before the settings that take its address, so it is destroyed after them.
    TarsilPWMOverrideScriptActionList actions;
    XmlScriptResult result;
    TarsilPWMWidgetSettings pwmSettings(
        element(QStringLiteral("<pwmcontrol ShowPWMOnly=\"0\" ShowTimer=\"1\"/>")), result, &actions);
    layout->addWidget(pwmSettings.createTarsil_IIWidget(&window, &document, dispatcher, nullptr, interpreter));
    S generatorSettings(DeviceProductId(8, 1), DeviceVersion(4, 0),
                        element(QStringLiteral("<signalgenerator ShowGraph=\"1\"/>")), result);
    // Stretch 1 gives the spare height to the signal generator, so that its graph grows and the
    // PWM panel above keeps its own size.
    layout->addWidget(generatorSettings.createTarsil_IIWidget(&window, &document, dispatcher, nullptr, interpreter), 1);
    window.resize(900, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waiting this way keeps the event loop running, which gives the plots time to paint before
    // the window is grabbed.
    QTest::qWait(300);
    // save returns false when the folder cannot be written, and the test then fails instead of
    // passing without a picture.
    QVERIFY(window.grab().save(folder + QStringLiteral("/pwm_signalgenerator.png")));
    // An unset variable or one that is not a number reads as 0, so the window closes without a
    // pause.
    const int hold = qEnvironmentVariableIntValue("TARSIL_SCREENSHOT_HOLD");
    if (hold > 0)
        QTest::qWait(hold * 1000);
}

// The panels are widgets and need an application object, which this macro creates before it runs
// the tests.
QTEST_MAIN(tst_SignalGeneratorPanel)
#include "tst_SignalGeneratorPanel.moc"
