// The application shell as a user meets it: the main window and its widget on a simulated
// instrument (the whole-program seam), from the automatic connection at start to the close
// commands of a supply, plus the start-up picture's text.
#include "MainWindowTestSupport.h"
#include "TestDialogs.h"
#include "TestRowFolders.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilSplash.h"
#include "app/TarsilWindowFit.h"
#include "device/DevicePacketErrorEvent.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "frontend/mod/Tarsil_Mod_Dialogs.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "plot/Plot.h"
#include "plot/PlotSeries.h"
#include "ftdi/FtdiBackend.h"
#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageInfoWidget.h"
#include "ftdi/FtdiTypes.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilModStreamer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using MainWindowTestSupport::pollNow;
using MainWindowTestSupport::showsScriptList;
using MainWindowTestSupport::ShownBoxes;
using MainWindowTestSupport::visibleBox;

namespace {

const int ConnectLimitMs = TestWait::LimitMs;

// Bytes no packet begins with: the link's framing is lost, as on a noisy cable.
const QByteArray Garbage("\x42\x42\x42\x42\x42\x42\x42\x42", 8);

QList<quint8> commandsOf(const FtdiSimPacketInstrument& instrument)
{
    QList<quint8> commands;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests())
        commands << request.command;
    return commands;
}

QMessageBox* communicationErrorBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("Communication error"))
            return box;
    }
    return nullptr;
}

QPushButton* mainMenuButton(TarsilMainWindow& window)
{
    for (QPushButton* button : window.statusBar()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Main menu"))
            return button;
    }
    return nullptr;
}

TarsilGraphWidgetBase* graphPanel(TarsilMainWindow& window)
{
    for (QWidget* panel : window.mainWidget()->panels()) {
        if (auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel))
            return graph;
    }
    return nullptr;
}

// The samples the graph's plot holds, over all its series.
int recordedSamples(TarsilGraphWidgetBase* graph)
{
    int count = 0;
    for (int id : graph->plot()->seriesIds())
        count += graph->plot()->series(id)->committedCount() + graph->plot()->series(id)->pendingCount();
    return count;
}

// Once the window has connected and shows the script's two panels, starts the graph's run
// and waits until it has recorded more than 100 samples; graph is the running graph. A check
// that fails ends the calling test (QTest::currentTestFailed()).
void startRecording(TarsilMainWindow& window, QPointer<TarsilGraphWidgetBase>& graph)
{
    QTRY_VERIFY_WITH_TIMEOUT(window.context()->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 2, TestWait::LimitMs);
    graph = graphPanel(window);
    QVERIFY(graph);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);
    graph->startStopButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(graph->statusText(), QStringLiteral("Running"), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(recordedSamples(graph) > 100, ConnectLimitMs);
}

// The data rows of an exported CSV file; -1 when it cannot be read.
int csvRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    int rows = 0;
    for (int i = 1; i < lines.size(); ++i)
        rows += !lines.at(i).isEmpty();
    return lines.first().startsWith("Index, ") ? rows : -1;
}

int visibleCommunicationErrorBoxes()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("Communication error"))
            ++count;
    }
    return count;
}

} // namespace

class tst_TarsilMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void instrumentPresentAtStartIsConnected();
    void unplugAndReplugReconnects();
    void unplugMidRunKeepsTheRecording();
    void replugWithAnUnsavedRecording_data();
    void replugWithAnUnsavedRecording();
    void unplugSeenEitherWayFirst_data();
    void unplugSeenEitherWayFirst();
    void communicationErrorShowsOneBoxAndDisconnects();
    void communicationErrorKeepsTheRecording_data();
    void communicationErrorKeepsTheRecording();
    void unsavedRecordingAsksBeforeItGoes_data();
    void unsavedRecordingAsksBeforeItGoes();
    void keptRecordingOnceSavedIsSaidSaved();
    void boardRecordingAskedAtTheClose();
    void boardRecordingKeptAtAnUnplug();
    void unplugWhileTheQuestionIsOpen_data();
    void unplugWhileTheQuestionIsOpen();
    void communicationErrorIsNoUnplug_data();
    void communicationErrorIsNoUnplug();
    void trioReconnectionWritesTheScriptsVoltages();
    void closingWithSupplySendsCloseCommands_data();
    void closingWithSupplySendsCloseCommands();
    void closingWithTarsilSendsNothing();
    void forceModShowsBoard_data();
    void forceModShowsBoard();
    void developerButtons();
    void calibrateButtonPerFamily_data();
    void calibrateButtonPerFamily();
    void placeholderSaysWhyNotConnected();
    void placeholderWhileConnectingAgain();
    void windowFitsTheScreen();
    void windowFitArithmetic_data();
    void windowFitArithmetic();
    void familyNumbers();
    void seamRejectsMalformedSetting();
    void splashLines_data();
    void splashLines();

private:
    std::unique_ptr<TarsilSimulatedInstrument> install(const QString& setting);
    QString writeScript(const char* name, const char* text);
    // The command line that opens a Tarsil II script recording a run of a minute.
    QStringList minuteRunArguments();
    // A program update stored in the data folder, newer than this program: the close offers it.
    void storeProgramUpdate();

    // Each row's own settings and data: no firmware packages (an instrument with old firmware
    // is refused) and no program update, unless the row stores one.
    TestRowFolders m_row;
};

void tst_TarsilMainWindow::init()
{
    QVERIFY(m_row.make());
}

void tst_TarsilMainWindow::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
    m_row.remove();
}

QString tst_TarsilMainWindow::writeScript(const char* name, const char* text)
{
    const QString path = m_row.path() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
        qFatal("cannot write a script");
    return path;
}

void tst_TarsilMainWindow::storeProgramUpdate()
{
    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    const QByteArray program("new program");
    QVERIFY(data.writeManifest(QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"9\" "
                                              "Checksum=\"%1\"/></m>")
                                   .arg(bytesCrc32(program))
                                   .toUtf8()));
    QFile package(data.packagePath(PackageFileEntry(QStringLiteral("Tarsil"), true, 0)));
    QVERIFY(package.open(QIODevice::WriteOnly));
    QCOMPARE(package.write(program), qint64(program.size()));
}

QStringList tst_TarsilMainWindow::minuteRunArguments()
{
    return {QStringLiteral("Tarsil"), QStringLiteral("-script"),
            writeScript("minute.kvx", "<config device=\"2\"><ui><graph SampleSources=\"1|2\"/><pwmcontrol/></ui>"
                                      "<sampling SamplePeriod=\"10ms\" SampleSources=\"1|2\" SampleCount=\"6000\"/>"
                                      "</config>")};
}

std::unique_ptr<TarsilSimulatedInstrument> tst_TarsilMainWindow::install(const QString& setting)
{
    QString error;
    std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::install(setting, &error);
    if (!simulated)
        qWarning("%s", qPrintable(error));
    return simulated;
}

void tst_TarsilMainWindow::instrumentPresentAtStartIsConnected()
{
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    QElapsedTimer started;
    started.start();
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    window.show();
    TarsilContext* context = window.context();
    QVERIFY(!context->connectionState.isConnected());
    // What the status bar said, in order ("Connected" goes by itself after two seconds).
    QSignalSpy statusMessages(window.statusBar(), &QStatusBar::messageChanged);

    QString statusAtConnection;
    QString iconAtConnection;
    connect(&context->connectionState, &USBConnectionState::connectionStatusChanged, &window, [&] {
        if (context->connectionState.isConnected() && statusAtConnection.isEmpty()) {
            statusAtConnection = window.statusBar()->currentMessage();
            iconAtConnection = window.connectionIcon()->toolTip();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    // The first poll comes 2000 ms after the window was built, the connection 1000 ms later.
    QVERIFY2(started.elapsed() >= 2900, qPrintable(QString::number(started.elapsed())));
    // "Connected", and the icon, come once the instrument is ready: its signature and settings
    // read.
    QCOMPARE(statusAtConnection, QStringLiteral("Connecting..."));
    QCOMPARE(iconAtConnection, QStringLiteral("Not connected"));
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(statusMessages.contains(QVariantList{QStringLiteral("Connected")}), TestWait::LimitMs);
    QCOMPARE(context->deviceType, int(TarsilContext::TarsilII));
    QVERIFY(simulated->bus().callLog().contains(QStringLiteral("setBaudRate(500000)")));

    // The bootloader is asked to exit (a raw 0x03), then the signature is read: page size,
    // information page selected and read; then the Document reads every parameter.
    QVERIFY(simulated->instrument().rawBytes().contains(char(0x03)));
    const QList<quint8> commands = commandsOf(simulated->instrument());
    const int signature = commands.indexOf(0x12);
    QVERIFY(commands.indexOf(0x14) >= 0 && commands.indexOf(0x15) > commands.indexOf(0x14));
    QVERIFY(signature > commands.indexOf(0x15));
    for (const int readCommand : {Tarsil_II_RequestDispatcher::ReadDAC1, Tarsil_II_RequestDispatcher::ReadSampling})
        QVERIFY2(commands.indexOf(quint8(readCommand)) > signature, qPrintable(QString::number(readCommand, 16)));
    // The firmware check ran with the window's updater, told to unlock the Tarsil II's bootloader.
    QVERIFY(context->firmwareUpdater && context->customJob);
    QVERIFY(context->firmwareUpdater->sendUnlockText());
    // The simulated Tarsil II runs the firmware the program needs for it (3.0).
    QCOMPARE(context->connectionState.device()->firmwareVersion().major, 3);
    // The connection icon tells what is connected, long after "Connected" has gone.
    QCOMPARE(window.connectionIcon()->toolTip(),
             QStringLiteral("Tarsil II\nSerial number: %1\nFirmware version: 3.0").arg(simulated->serialNumber()));

    // The panel area no longer shows the placeholder.
    QTRY_VERIFY_WITH_TIMEOUT(!window.mainWidget()->panels().isEmpty(), TestWait::LimitMs);
    auto* label = qobject_cast<QLabel*>(window.mainWidget()->panels().first());
    QVERIFY(!label || label->text() != QLatin1String("No devices connected!"));
}

void tst_TarsilMainWindow::unplugAndReplugReconnects()
{
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("alto"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);

    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 1, TestWait::LimitMs);
    QWidget* placeholder = window.mainWidget()->panels().first();
    QCOMPARE(placeholder->findChild<QLabel*>()->text(), QStringLiteral("No devices connected!"));
    QCOMPARE(window.connectionIcon()->toolTip(), QStringLiteral("Not connected"));

    simulated->replug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QCOMPARE(context->deviceType, int(TarsilContext::QuorinAlto));
}

void tst_TarsilMainWindow::unplugMidRunKeepsTheRecording()
{
    // A run of a minute is unplugged a little into it: the graph stays with its samples, says
    // the instrument went, offers its export and no start; the other panels go. "Main menu" then
    // leaves it. A second time, plugging the instrument in again replaces it by the script's
    // panels.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(minuteRunArguments());
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTemporaryDir exported;

    for (const bool leave : {true, false}) {
        QPointer<TarsilGraphWidgetBase> graph;
        startRecording(window, graph);
        if (QTest::currentTestFailed())
            return;

        QSignalSpy messages(window.statusBar(), &QStatusBar::messageChanged);
        ShownBoxes boxes;
        simulated->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
        // (What the window shows of it may come with later events than the end of the connection.)
        QTRY_COMPARE_WITH_TIMEOUT(graph->statusText(), QStringLiteral("Instrument disconnected during the run"),
                                  TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mainMenuButton(window)->isVisibleTo(&window), TestWait::LimitMs);
        // (The status bar shows it for two seconds.)
        QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QVariantList{QStringLiteral("Disconnected")}), TestWait::LimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels(), QList<QWidget*>{graph.data()}, TestWait::LimitMs);
        QCOMPARE(window.mainWidget()->placeholderText(), QString());
        QVERIFY(!graph->startStopButton()->isEnabled());
        QVERIFY(graph->saveCsvButton()->isEnabled() && graph->savePngButton()->isEnabled());
        QCOMPARE(mainMenuButton(window)->toolTip(), QStringLiteral("Leaves the recording of the disconnected instrument."));
        // The reading that failed at the unplug opened the box: it says what happened from the
        // start, never that packet data could not be processed.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, TestWait::LimitMs);
        QVERIFY2(boxes.shown.first().startsWith(QLatin1String("Instrument disconnected: The instrument was disconnected "
                                                              "during the run.\nThe graph keeps what was recorded")),
                 qPrintable(boxes.shown.first()));
        QVERIFY(!communicationErrorBox());

        // Past the communication-error box's three seconds and a device poll, everything is
        // still there, the box too, until the user closes it.
        QVERIFY(TestWait::passTimers(3500));
        QCOMPARE(window.mainWidget()->panels(), QList<QWidget*>{graph.data()});
        QMessageBox* unplugged = visibleBox(QStringLiteral("Instrument disconnected"));
        QVERIFY(unplugged);
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(unplugged->buttons().size(), 1);
        QCOMPARE(unplugged->buttons().first()->text(), QStringLiteral("Close"));
        unplugged->buttons().first()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleBox(QStringLiteral("Instrument disconnected")), TestWait::LimitMs);
        QCOMPARE(window.mainWidget()->panels(), QList<QWidget*>{graph.data()});
        const int samples = recordedSamples(graph);
        QVERIFY(samples > 100);
        const QString csv = exported.filePath(QStringLiteral("run%1.csv").arg(leave));
        const QString png = exported.filePath(QStringLiteral("run%1.png").arg(leave));
        dialogs.fileNames << csv << png;
        graph->saveCsvButton()->click();
        graph->savePngButton()->click();
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
        // A row per sample of the longest series (both run together).
        QCOMPARE(csvRows(csv), samples / 2);
        QVERIFY(QImage(png).width() > 0);

        if (leave) {
            mainMenuButton(window)->click();
            QTRY_VERIFY_WITH_TIMEOUT(!graph, TestWait::LimitMs);
            QCOMPARE(window.mainWidget()->placeholderText(), QStringLiteral("No devices connected!"));
            QVERIFY(!mainMenuButton(window)->isVisibleTo(&window));
            simulated->replug();
            pollNow(window);
        } else {
            simulated->replug();
            pollNow(window);
            QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!graph, TestWait::LimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), TestWait::LimitMs);
            QCOMPARE(graphPanel(window)->statusText(), QStringLiteral("Stopped"));
        }
    }
}

// Plugged in again before the recording kept from an unplug was saved: the instrument is
// connected, but the recording stays, with a word above it, until it is saved or the user lets
// it go. "Main menu" asks first while it is unsaved; then the script's panels come.
void tst_TarsilMainWindow::replugWithAnUnsavedRecording_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("saved, then Main menu") << true;
    QTest::newRow("let go without saving") << false;
}

void tst_TarsilMainWindow::replugWithAnUnsavedRecording()
{
    QFETCH(bool, save);
    const int limitMs = TestWait::LimitMs;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(minuteRunArguments());
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QPointer<TarsilGraphWidgetBase> graph;
    startRecording(window, graph);
    if (QTest::currentTestFailed())
        return;

    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), limitMs);
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), limitMs);
    visibleBox(QStringLiteral("Instrument disconnected"))->buttons().first()->click();
    const int samples = recordedSamples(graph);

    simulated->replug();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), limitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 2, limitMs);
    auto* notice = qobject_cast<QLabel*>(window.mainWidget()->panels().first());
    QVERIFY(notice);
    QVERIFY2(notice->text().startsWith(QLatin1String("The instrument is connected again. The recording below was not "
                                                     "saved")),
             qPrintable(notice->text()));
    QCOMPARE(window.mainWidget()->panels().last(), graph.data());
    // What the connection reads into the Document, or any other change of it, leaves the
    // recording as it is.
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.driver()->isIdle()
                                 && !context->tarsilII.dispatcher->isPending(&context->tarsilII.document),
                             limitMs);
    context->tarsilII.document.getSampling().setValue(Tarsil_II_DriverSampling::SamplePeriod, 3);
    QCOMPARE(recordedSamples(graph), samples);
    QCOMPARE(graph->statusText(), QStringLiteral("Instrument disconnected during the run"));
    QVERIFY(mainMenuButton(window)->isVisibleTo(&window));

    // "Main menu" asks; "No" keeps everything as it is.
    dialogs.answer = QMessageBox::No;
    mainMenuButton(window)->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().contains(QLatin1String("Recording not saved: ")), qPrintable(dialogs.messages.first()));
    QCOMPARE(window.mainWidget()->panels().last(), graph.data());
    QVERIFY(context->connectionState.isConnected());

    if (save) {
        QTemporaryDir folder;
        const QString csv = folder.filePath(QStringLiteral("kept.csv"));
        dialogs.fileNames << csv;
        graph->saveCsvButton()->click();
        QCOMPARE(csvRows(csv), samples / 2);
        mainMenuButton(window)->click();
        QCOMPARE(dialogs.messages.size(), 1);
    } else {
        dialogs.answer = QMessageBox::Yes;
        mainMenuButton(window)->click();
        QCOMPARE(dialogs.messages.size(), 2);
    }
    // The instrument, still connected, gets the script's panels.
    QTRY_VERIFY_WITH_TIMEOUT(!graph, limitMs);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), limitMs);
    QCOMPARE(graphPanel(window)->statusText(), QStringLiteral("Stopped"));
    QVERIFY(context->connectionState.isConnected());
    QCOMPARE(window.mainWidget()->panels().size(), 2);
}

void tst_TarsilMainWindow::unplugSeenEitherWayFirst_data()
{
    QTest::addColumn<bool>("pollFirst");
    QTest::newRow("the device poll first") << true;
    QTest::newRow("the worker's error first") << false;
}

void tst_TarsilMainWindow::unplugSeenEitherWayFirst()
{
    // An unplug during a run reaches the window two ways: the device poll finds the link
    // closed, and the worker, whose reading failed, sends its error ("Device not found").
    // Whichever comes first, the box says that the instrument was disconnected, and stays; the
    // self-closing "Communication error" never comes up.
    QFETCH(bool, pollFirst);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(minuteRunArguments());
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QPointer<TarsilGraphWidgetBase> graph;
    startRecording(window, graph);
    if (QTest::currentTestFailed())
        return;

    ShownBoxes boxes;
    DevicePacketErrorEvent error(DeviceResult::fromFtStatus(Ftdi::DeviceNotFound));
    // The connection's own receiver of its errors: once the connection has ended, what is still
    // on its way to it reaches nobody.
    const QPointer<QObject> link = window.mainWidget()->connection()->errorReceiver();
    QVERIFY(link);
    simulated->unplug();
    // Each delivered at once, before the window handles anything else.
    if (pollFirst) {
        pollNow(window);
        QVERIFY(!context->connectionState.isConnected());
        if (link)
            QCoreApplication::sendEvent(link, &error);
    } else {
        QCoreApplication::sendEvent(link, &error);
        QVERIFY(!context->connectionState.isConnected());
        pollNow(window);
    }
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), TestWait::LimitMs);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown.first().startsWith(QLatin1String("Instrument disconnected: The instrument was disconnected "
                                                          "during the run.\nThe graph keeps what was recorded")),
             qPrintable(boxes.shown.first()));
    QVERIFY(!communicationErrorBox());
    // It stays until the user closes it: nothing closes it by itself.
    const QMessageBox* box = visibleBox(QStringLiteral("Instrument disconnected"));
    for (const QTimer* timer : box->findChildren<QTimer*>())
        QVERIFY(!timer->isActive() || !timer->isSingleShot());
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("Close"));
    QCOMPARE(window.mainWidget()->panels(), QList<QWidget*>{graph.data()});
}

void tst_TarsilMainWindow::communicationErrorShowsOneBoxAndDisconnects()
{
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil1"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    // A Tarsil I's bootloader is entered without the unlock text.
    QVERIFY(!context->firmwareUpdater->sendUnlockText());

    // The errors come the way a protocol worker sends them: posted to the error receiver.
    const DeviceResult failure(QStringLiteral("Packet header corrupt"), DeviceResult::Error, 2, 7);
    // The box, which would close by itself, is held open while it is looked at.
    ShownBoxes boxes;
    boxes.holdSelfClosing = true;
    QPointer<QMessageBox> box;
    boxes.onShow = [&box](QMessageBox* shown) { box = shown; };
    QCoreApplication::postEvent(window.mainWidget()->connection()->errorReceiver(), new DevicePacketErrorEvent(failure));
    QCoreApplication::postEvent(window.mainWidget()->connection()->errorReceiver(), new DevicePacketErrorEvent(failure));
    QTRY_VERIFY_WITH_TIMEOUT(box, TestWait::LimitMs);
    QVERIFY(TestWait::passPostedEvents());
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Communication error")});
    QCOMPARE(visibleCommunicationErrorBoxes(), 1);
    QVERIFY(box->text().endsWith(QLatin1String("connected device:\nPacket header corrupt")));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("Disconnect"));
    QVERIFY(context->connectionState.isConnected());
    // A picture of the box for a visual check, when asked for (see the README).
    const QString screenshots = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    if (!screenshots.isEmpty()) {
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(screenshots + QStringLiteral("/communication-error.png"));
    }

    // Nobody presses the button: the box closes by itself and the instrument is disconnected,
    // then connected again as it is still plugged in.
    QSignalSpy changes(&context->connectionState, &USBConnectionState::connectionStatusChanged);
    const QList<QTimer*> ownTimers = box->findChildren<QTimer*>();
    QCOMPARE(ownTimers.size(), 1);
    ownTimers.first()->start();
    QTRY_VERIFY_WITH_TIMEOUT(!communicationErrorBox(), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 1, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);

    // A later error opens a new box; its button disconnects at once.
    box = nullptr;
    QCoreApplication::postEvent(window.mainWidget()->connection()->errorReceiver(), new DevicePacketErrorEvent(failure));
    QTRY_VERIFY_WITH_TIMEOUT(box, TestWait::LimitMs);
    box->buttons().first()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected() || changes.size() >= 3, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!communicationErrorBox(), TestWait::LimitMs);
}

// "-script" two channels with a sine wave on a Tarsil II: a recording never saved outlives a
// communication error as it outlives an unplug. Kept from an unplug (the instrument's settings
// read at the replug, or its reads unanswered) or just recorded: after the error's box, which
// closes by itself, and the reconnection, the graph is the one that recorded, and its CSV export
// has every row. "Main menu" still asks before it lets the recording go.
void tst_TarsilMainWindow::communicationErrorKeepsTheRecording_data()
{
    QTest::addColumn<QString>("recording");
    QTest::newRow("kept from an unplug, settings read") << "kept";
    QTest::newRow("kept from an unplug, reads unanswered") << "kept, unread";
    QTest::newRow("just recorded") << "recorded";
}

void tst_TarsilMainWindow::communicationErrorKeepsTheRecording()
{
    typedef TarsilConnectionSequence S;
    QFETCH(QString, recording);
    const int limitMs = TestWait::LimitMs;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    const QString script = QStringLiteral(TARSIL_EXAMPLES_DIR "/tarsil2/two-channels-with-a-sine-wave.kvx");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), script});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    S* sequence = window.mainWidget()->connection();

    // The script's run: 2000 samples of both inputs.
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), ConnectLimitMs);
    const QPointer<TarsilGraphWidgetBase> graph = graphPanel(window);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled() && !MainWindowTestSupport::documentWaits(*context),
                             limitMs);
    MainWindowTestSupport::RunEnds runEnds(&context->dataStream);
    graph->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(runEnds.count > 0 && !MainWindowTestSupport::running(graph), limitMs);
    const int samples = recordedSamples(graph);
    QCOMPARE(samples, 2 * 2000);
    if (recording != QLatin1String("recorded")) {
        simulated->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), limitMs);
        visibleBox(QStringLiteral("Instrument disconnected"))->buttons().first()->click();
        const bool unread = recording == QLatin1String("kept, unread");
        for (int command = 0x40; unread && command <= 0x4f; ++command)
            simulated->instrument().setMuted(quint8(command), true);
        simulated->replug();
        pollNow(window);
        QTRY_COMPARE_WITH_TIMEOUT(sequence->state(), unread ? S::WaitingForRecording : S::HeldForRecording, limitMs);
    }

    const int connection = sequence->connectionNumber();
    ShownBoxes boxes;
    QVERIFY(simulated->instrument().pushBytes(Garbage));
    // The box closes by itself: it is looked for in the record of the boxes shown.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.titles().contains(QStringLiteral("Communication error")), limitMs);
    QTRY_VERIFY_WITH_TIMEOUT(sequence->connectionNumber() > connection
                                 && (sequence->state() == S::WaitingForRecording
                                     || sequence->state() == S::HeldForRecording),
                             limitMs);
    QVERIFY(graph);
    QCOMPARE(window.mainWidget()->panels().last(), graph.data());
    QCOMPARE(recordedSamples(graph), samples);

    // "Main menu" asks first; "No" keeps it.
    dialogs.answer = QMessageBox::No;
    QPushButton* mainMenu = mainMenuButton(window);
    QVERIFY(mainMenu && mainMenu->isVisibleTo(&window));
    mainMenu->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().contains(QLatin1String("Recording not saved: ")), qPrintable(dialogs.messages.first()));
    QVERIFY(graph);
    // Its CSV export has every row (both series ran together).
    QTemporaryDir exported;
    const QString csv = exported.filePath(QStringLiteral("kept.csv"));
    dialogs.fileNames << csv;
    graph->saveCsvButton()->click();
    QCOMPARE(csvRows(csv), samples / 2);
}

namespace {

const char* const RecordingQuestion = "Recording not saved: ";

// "-script" two channels with a sine wave on a Tarsil II: its run records 2,000 samples of both
// inputs.
QStringList sineWaveArguments()
{
    return {QStringLiteral("Tarsil"), QStringLiteral("-script"),
            QStringLiteral(TARSIL_EXAMPLES_DIR "/tarsil2/two-channels-with-a-sine-wave.kvx")};
}

// Once the script's graph can start, runs it to the end of its run; graph is the graph. A check
// that fails ends the calling test (QTest::currentTestFailed()).
void recordWholeRun(TarsilMainWindow& window, QPointer<TarsilGraphWidgetBase>& graph)
{
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), ConnectLimitMs);
    graph = graphPanel(window);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled()
                                 && !MainWindowTestSupport::documentWaits(*window.context()),
                             TestWait::LimitMs);
    MainWindowTestSupport::RunEnds runEnds(&window.context()->dataStream);
    graph->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(runEnds.count > 0 && !MainWindowTestSupport::running(graph), TestWait::LimitMs);
    QCOMPARE(recordedSamples(graph), 2 * 2000);
}

// The texts of the window's labels and tool tips that contain one of the words.
QStringList textsSaying(QWidget* window, const QStringList& words)
{
    QStringList found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QStringList texts{widget->toolTip()};
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        for (const QString& text : texts) {
            for (const QString& word : words) {
                if (text.contains(word, Qt::CaseInsensitive))
                    found << text;
            }
        }
    }
    return found;
}

} // namespace

// A recording just made and never saved: "Main menu" and the window's close ask first, the close
// before its update question; "No" leaves everything as it was (the window open, the same
// recording, its CSV every row), "Yes" lets it go, and once it is saved neither asks.
void tst_TarsilMainWindow::unsavedRecordingAsksBeforeItGoes_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("letGo");
    QTest::newRow("Main menu: no, saved, then yes to the next") << "Main menu" << false;
    QTest::newRow("close: no, then saved") << "close" << false;
    QTest::newRow("close: yes") << "close" << true;
}

void tst_TarsilMainWindow::unsavedRecordingAsksBeforeItGoes()
{
    typedef TarsilConnectionSequence S;
    QFETCH(QString, end);
    QFETCH(bool, letGo);
    const bool close = end == QLatin1String("close");
    const QString question = QStringLiteral("Recording not saved: The graph holds a recording that was not saved (CSV "
                                            "or PNG).\nLeave it without saving?");
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    // The close's update question comes once the recording's is answered; it is answered "No".
    QMessageBox::StandardButton recordingAnswer = QMessageBox::No;
    dialogs.whileOpen = [&](const QString& title) {
        dialogs.answer = title == QLatin1String("Recording not saved") ? recordingAnswer : QMessageBox::No;
    };
    if (close)
        storeProgramUpdate();
    TarsilMainWindow window(sineWaveArguments());
    auto* updates = window.findChild<PackageInfoWidget*>();
    QVERIFY(updates);
    QSignalSpy checked(updates, &PackageInfoWidget::checkEnded);
    QSignalSpy closed(&window, &TarsilMainWindow::closed);
    pollNow(window);
    window.show();
    S* sequence = window.mainWidget()->connection();
    if (close)
        QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, TestWait::LimitMs);
    QPointer<TarsilGraphWidgetBase> graph;
    recordWholeRun(window, graph);
    if (QTest::currentTestFailed())
        return;
    const int connection = sequence->connectionNumber();
    const QList<QWidget*> panels = window.mainWidget()->panels();
    const auto leave = [&] {
        if (close)
            return window.close();
        mainMenuButton(window)->click();
        return true;
    };

    recordingAnswer = letGo ? QMessageBox::Yes : QMessageBox::No;
    const bool left = leave();
    QVERIFY(!dialogs.messages.isEmpty());
    QVERIFY2(dialogs.messages.first().endsWith(question), qPrintable(dialogs.messages.first()));
    if (letGo) {
        // The update question follows; the program may end.
        QVERIFY(left);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
        QCOMPARE(dialogs.messages.size(), 2);
        QVERIFY2(dialogs.messages.at(1).contains(QLatin1String("Update now?")), qPrintable(dialogs.messages.at(1)));
        return;
    }
    // "No": everything as it was, also once the timers due by a reconnection have fired.
    QVERIFY(!left || !close);
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(TestWait::passTimers(1500));
    QVERIFY(window.isVisible());
    QVERIFY(closed.isEmpty());
    QCOMPARE(sequence->state(), S::Ready);
    QCOMPARE(sequence->connectionNumber(), connection);
    QVERIFY(graph);
    QCOMPARE(window.mainWidget()->panels(), panels);
    QCOMPARE(graph->statusText(), QStringLiteral("Stopped"));
    QVERIFY(graph->startStopButton()->isEnabled());
    QCOMPARE(recordedSamples(graph), 2 * 2000);
    QTemporaryDir exported;
    const QString csv = exported.filePath(QStringLiteral("kept.csv"));
    dialogs.fileNames << csv;
    graph->saveCsvButton()->click();
    QCOMPARE(csvRows(csv), 2000);

    // Saved: it goes without a question.
    if (close) {
        QVERIFY(window.close());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
        QCOMPARE(dialogs.messages.size(), 2);
        QVERIFY2(dialogs.messages.at(1).contains(QLatin1String("Update now?")), qPrintable(dialogs.messages.at(1)));
        return;
    }
    mainMenuButton(window)->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!graph, TestWait::LimitMs);
    // The next recording, never saved: "Yes" lets it go.
    QTRY_VERIFY_WITH_TIMEOUT(sequence->connectionNumber() > connection && sequence->state() == S::Ready,
                             ConnectLimitMs);
    recordWholeRun(window, graph);
    if (QTest::currentTestFailed())
        return;
    recordingAnswer = QMessageBox::Yes;
    mainMenuButton(window)->click();
    QCOMPARE(dialogs.messages.size(), 2);
    QVERIFY2(dialogs.messages.at(1).endsWith(question), qPrintable(dialogs.messages.at(1)));
    QTRY_VERIFY_WITH_TIMEOUT(!graph, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), ConnectLimitMs);
    QVERIFY(!graphPanel(window)->hasRecording());
}

// A recording kept from an unplug, the instrument plugged in again: the line above it says the
// recording was not saved until it is saved, then that it was; "Main menu" then asks nothing.
void tst_TarsilMainWindow::keptRecordingOnceSavedIsSaidSaved()
{
    typedef TarsilConnectionSequence S;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(sineWaveArguments());
    pollNow(window);
    window.show();
    S* sequence = window.mainWidget()->connection();
    QPointer<TarsilGraphWidgetBase> graph;
    recordWholeRun(window, graph);
    if (QTest::currentTestFailed())
        return;
    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), TestWait::LimitMs);
    visibleBox(QStringLiteral("Instrument disconnected"))->buttons().first()->click();
    simulated->replug();
    pollNow(window);
    QTRY_COMPARE_WITH_TIMEOUT(sequence->state(), S::HeldForRecording, ConnectLimitMs);
    const QPointer<QLabel> notice = qobject_cast<QLabel*>(window.mainWidget()->panels().first());
    QVERIFY(notice);
    QVERIFY2(notice->text().contains(QLatin1String("The recording below was not saved")), qPrintable(notice->text()));

    QTemporaryDir exported;
    const QString csv = exported.filePath(QStringLiteral("kept.csv"));
    dialogs.fileNames << csv;
    graph->saveCsvButton()->click();
    QCOMPARE(csvRows(csv), 2000);
    QVERIFY(notice);
    QVERIFY2(!notice->text().contains(QLatin1String("not saved")), qPrintable(notice->text()));
    QVERIFY2(notice->text().contains(QLatin1String("The recording below was saved")), qPrintable(notice->text()));
    QCOMPARE(textsSaying(&window, {QStringLiteral("not saved")}), QStringList());

    mainMenuButton(window)->click();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(!graph && !notice, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window), TestWait::LimitMs);
}

namespace {

// The Tarsil Mod's board panel the window shows, null without one.
Tarsil_Mod_Schematic* boardPanel(TarsilMainWindow& window)
{
    for (QWidget* panel : window.mainWidget()->panels()) {
        if (auto* board = qobject_cast<Tarsil_Mod_Schematic*>(panel))
            return board;
    }
    return nullptr;
}

// The simulated Tarsil Mod's board: the RC board (charge and discharge, type 5), which records
// once its battery is switched, a reading every 20 ms.
void fitRcBoard(TarsilSimulatedInstrument& simulated)
{
    simulated.modStreamer()->setExtensionType(5);
    simulated.modStreamer()->setInterval(0.02);
}

// Once the window shows the board, records on it: "Start recording" arms it, the battery switched
// on starts it, and it is stopped after four readings or more; board is the board panel. A check
// that fails ends the calling test (QTest::currentTestFailed()).
void recordOnTheBoard(TarsilMainWindow& window, QPointer<Tarsil_Mod_Schematic>& board)
{
    QTRY_VERIFY_WITH_TIMEOUT(boardPanel(window), ConnectLimitMs);
    board = boardPanel(window);
    // The battery's state comes with the board's readings.
    QTRY_COMPARE_WITH_TIMEOUT(board->itemText(0), QStringLiteral("Off"), TestWait::LimitMs);
    board->recordButton()->click();
    QCOMPARE(board->recordState(), int(Tarsil_Mod_Schematic::Armed));
    board->supplyButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(board->recordedCount() >= 4, TestWait::LimitMs);
    board->recordButton()->click();
    QCOMPARE(board->recordState(), int(Tarsil_Mod_Schematic::Idle));
    QVERIFY(TarsilIRecordingPanel::of(board.data())->recordingUnsaved());
}

// Puts the board's save dialog back to Qt's when the test ends, however it ends.
struct BoardDialogsBack
{
    ~BoardDialogsBack() { Tarsil_Mod_Dialogs::setSaveFileName(Tarsil_Mod_Dialogs::SaveFileName()); }
};

const char* const KeptBoxStart = "Instrument disconnected: The instrument was disconnected.\nThe graph keeps what was "
                                 "recorded";

} // namespace

// A Tarsil Mod board's recording never saved: the close asks first, as for a graph's; "No" keeps
// the window open and the recording whole, "Yes" closes.
void tst_TarsilMainWindow::boardRecordingAskedAtTheClose()
{
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("mod"));
    QVERIFY(simulated);
    fitRcBoard(*simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    QSignalSpy closed(&window, &TarsilMainWindow::closed);
    pollNow(window);
    window.show();
    QPointer<Tarsil_Mod_Schematic> board;
    recordOnTheBoard(window, board);
    if (QTest::currentTestFailed())
        return;
    const int readings = board->recordedCount();
    QTemporaryDir exported;
    const QString before = exported.filePath(QStringLiteral("before.csv"));
    QVERIFY(board->plot()->saveCsv(QFileInfo(before)));
    QCOMPARE(csvRows(before), readings);

    dialogs.answer = QMessageBox::No;
    QVERIFY(!window.close());
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().endsWith(QLatin1String("Recording not saved: The graph holds a recording that was "
                                                             "not saved (CSV or PNG).\nLeave it without saving?")),
             qPrintable(dialogs.messages.first()));
    QVERIFY(TestWait::passTimers(500));
    QVERIFY(window.isVisible());
    QVERIFY(closed.isEmpty());
    QVERIFY(board);
    QCOMPARE(boardPanel(window), board.data());
    QCOMPARE(board->recordedCount(), readings);
    const QString after = exported.filePath(QStringLiteral("after.csv"));
    QVERIFY(board->plot()->saveCsv(QFileInfo(after)));
    QCOMPARE(csvLines(after), csvLines(before));

    dialogs.answer = QMessageBox::Yes;
    QVERIFY(window.close());
    QCOMPARE(dialogs.messages.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
}

// A Tarsil Mod board's recording never saved outlives an unplug, as a graph's does: the board
// panel stays with every reading and says the instrument went; plugged in again, the instrument
// waits under the line that the recording was not saved, and the CSV export has the same rows as
// before the unplug. Once saved, "Main menu" asks nothing and the board panel comes anew.
void tst_TarsilMainWindow::boardRecordingKeptAtAnUnplug()
{
    typedef TarsilConnectionSequence S;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("mod"));
    QVERIFY(simulated);
    fitRcBoard(*simulated);
    TestDialogs dialogs;
    const BoardDialogsBack dialogsBack;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    S* sequence = window.mainWidget()->connection();
    QPointer<Tarsil_Mod_Schematic> board;
    recordOnTheBoard(window, board);
    if (QTest::currentTestFailed())
        return;
    const int readings = board->recordedCount();
    QTemporaryDir exported;
    const QString before = exported.filePath(QStringLiteral("before.csv"));
    QVERIFY(board->plot()->saveCsv(QFileInfo(before)));
    QCOMPARE(csvRows(before), readings);

    ShownBoxes boxes;
    simulated->unplug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), TestWait::LimitMs);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown.first().startsWith(QLatin1String(KeptBoxStart)), qPrintable(boxes.shown.first()));
    QVERIFY(board);
    QCOMPARE(window.mainWidget()->panels(), QList<QWidget*>{board.data()});
    QCOMPARE(board->statusLabel()->text(), QStringLiteral("<b>Instrument disconnected</b>"));
    QVERIFY(!board->recordButton()->isEnabled() && !board->supplyButton()->isEnabled());
    QCOMPARE(mainMenuButton(window)->toolTip(), QStringLiteral("Leaves the recording of the disconnected instrument."));
    visibleBox(QStringLiteral("Instrument disconnected"))->buttons().first()->click();

    simulated->replug();
    pollNow(window);
    QTRY_COMPARE_WITH_TIMEOUT(sequence->state(), S::HeldForRecording, ConnectLimitMs);
    QCOMPARE(window.mainWidget()->panels().size(), 2);
    const QPointer<QLabel> notice = qobject_cast<QLabel*>(window.mainWidget()->panels().first());
    QVERIFY(notice);
    QVERIFY2(notice->text().contains(QLatin1String("The recording below was not saved")), qPrintable(notice->text()));
    QCOMPARE(window.mainWidget()->panels().last(), board.data());
    QCOMPARE(board->recordedCount(), readings);

    const QString after = exported.filePath(QStringLiteral("after.csv"));
    Tarsil_Mod_Dialogs::setSaveFileName([&](QWidget*, const QString&, const QString&, const QString&) { return after; });
    board->csvButton()->click();
    QCOMPARE(csvLines(after), csvLines(before));
    QVERIFY2(notice->text().contains(QLatin1String("The recording below was saved")), qPrintable(notice->text()));

    mainMenuButton(window)->click();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(!board && !notice, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(boardPanel(window), TestWait::LimitMs);
    QVERIFY(!TarsilIRecordingPanel::of(boardPanel(window))->hasRecording());
}

// An unplug while "Recording not saved" is open (a Tarsil II graph's recording at "Main menu", a
// Tarsil Mod board's at the close) puts no box over the question, and its answer means what it
// meant: "No" keeps the recording (kept now from the unplug, its CSV the same), and the unplug's
// box comes once, after the answer; "Yes" leaves it ("Main menu": the unplug's box says the
// instrument went, and nothing about a kept recording; the close: the program ends, with no box).
void tst_TarsilMainWindow::unplugWhileTheQuestionIsOpen_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("letGo");
    QTest::newRow("Main menu, no") << "Main menu" << false;
    QTest::newRow("Main menu, yes") << "Main menu" << true;
    QTest::newRow("close, no") << "close" << false;
    QTest::newRow("close, yes") << "close" << true;
}

void tst_TarsilMainWindow::unplugWhileTheQuestionIsOpen()
{
    typedef TarsilConnectionSequence S;
    QFETCH(QString, end);
    QFETCH(bool, letGo);
    const bool close = end == QLatin1String("close");
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(close ? QStringLiteral("mod")
                                                                               : QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    if (close)
        fitRcBoard(*simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(close ? QStringList{QStringLiteral("Tarsil")} : sineWaveArguments());
    QSignalSpy closed(&window, &TarsilMainWindow::closed);
    pollNow(window);
    window.show();
    S* sequence = window.mainWidget()->connection();
    QPointer<QWidget> recording;
    Plot* plot = nullptr;
    if (close) {
        QPointer<Tarsil_Mod_Schematic> board;
        recordOnTheBoard(window, board);
        recording = board.data();
        plot = board ? board->plot() : nullptr;
    } else {
        QPointer<TarsilGraphWidgetBase> graph;
        recordWholeRun(window, graph);
        recording = graph.data();
        plot = graph ? graph->plot() : nullptr;
    }
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir exported;
    const QString before = exported.filePath(QStringLiteral("before.csv"));
    QVERIFY(plot->saveCsv(QFileInfo(before)));

    ShownBoxes boxes;
    bool keptWhileOpen = false;
    QStringList shownWhileOpen;
    dialogs.whileOpen = [&](const QString& title) {
        if (title != QLatin1String("Recording not saved"))
            return;
        simulated->unplug();
        pollNow(window);
        // The unplug is taken while the question is open: the recording is kept.
        QTRY_VERIFY_WITH_TIMEOUT(sequence->state() == S::NoInstrument && sequence->shown() == S::Recordings,
                                 TestWait::LimitMs);
        QVERIFY(TestWait::passPostedEvents());
        keptWhileOpen = true;
        shownWhileOpen = boxes.shown;
        dialogs.answer = letGo ? QMessageBox::Yes : QMessageBox::No;
    };
    bool left = true;
    if (close)
        left = window.close();
    else
        mainMenuButton(window)->click();
    QVERIFY(keptWhileOpen);
    // One box: the question.
    QCOMPARE(shownWhileOpen, QStringList());
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().contains(QLatin1String(RecordingQuestion)), qPrintable(dialogs.messages.first()));

    if (letGo && close) {
        QVERIFY(left);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
        QCOMPARE(boxes.shown, QStringList());
        return;
    }
    if (letGo) {
        QTRY_VERIFY_WITH_TIMEOUT(!recording, TestWait::LimitMs);
        QCOMPARE(window.mainWidget()->placeholderText(), QStringLiteral("No devices connected!"));
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Instrument disconnected: The instrument was disconnected.")});
        return;
    }
    QVERIFY(!close || !left);
    QVERIFY(TestWait::passTimers(500));
    QVERIFY(window.isVisible());
    QVERIFY(closed.isEmpty());
    QVERIFY(recording);
    QCOMPARE(window.mainWidget()->panels(), QList<QWidget*>{recording.data()});
    QVERIFY(TarsilIRecordingPanel::of(recording.data())->isWithoutInstrument());
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown.first().startsWith(QLatin1String(KeptBoxStart)), qPrintable(boxes.shown.first()));
    QVERIFY(visibleBox(QStringLiteral("Instrument disconnected")));
    const QString after = exported.filePath(QStringLiteral("after.csv"));
    QVERIFY(plot->saveCsv(QFileInfo(after)));
    QCOMPARE(csvLines(after), csvLines(before));
}

// A communication error of an instrument still plugged in, after the run or during it: the kept
// graph, the tool tip of "Main menu" and the question speak of the communication error; nothing
// says the instrument was disconnected.
void tst_TarsilMainWindow::communicationErrorIsNoUnplug_data()
{
    QTest::addColumn<bool>("duringRun");
    QTest::newRow("after the run") << false;
    QTest::newRow("during the run") << true;
}

void tst_TarsilMainWindow::communicationErrorIsNoUnplug()
{
    typedef TarsilConnectionSequence S;
    QFETCH(bool, duringRun);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(duringRun ? minuteRunArguments() : sineWaveArguments());
    pollNow(window);
    window.show();
    S* sequence = window.mainWidget()->connection();
    QPointer<TarsilGraphWidgetBase> graph;
    if (duringRun)
        startRecording(window, graph);
    else
        recordWholeRun(window, graph);
    if (QTest::currentTestFailed())
        return;

    ShownBoxes boxes;
    const int connection = sequence->connectionNumber();
    QVERIFY(simulated->instrument().pushBytes(Garbage));
    QTRY_VERIFY_WITH_TIMEOUT(sequence->connectionNumber() > connection
                                 && (sequence->state() == S::WaitingForRecording
                                     || sequence->state() == S::HeldForRecording),
                             ConnectLimitMs);
    QVERIFY(graph);
    QCOMPARE(window.mainWidget()->panels().last(), graph.data());
    // (Whether the run was still going when the connection ended depends on when the stream
    // broke.)
    QVERIFY2(duringRun ? graph->statusText().startsWith(QLatin1String("Communication error"))
                       : graph->statusText() == QLatin1String("Communication error"),
             qPrintable(graph->statusText()));
    const QStringList unplugWords{QStringLiteral("Instrument disconnected"), QStringLiteral("disconnected instrument"),
                                  QStringLiteral("was disconnected")};
    QCOMPARE(textsSaying(&window, unplugWords), QStringList());
    QVERIFY2(mainMenuButton(window)->toolTip().contains(QLatin1String("communication error")),
             qPrintable(mainMenuButton(window)->toolTip()));
    for (const QString& box : boxes.shown)
        QVERIFY2(!box.startsWith(QLatin1String("Instrument disconnected")), qPrintable(box));

    dialogs.answer = QMessageBox::No;
    mainMenuButton(window)->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().contains(QLatin1String(RecordingQuestion))
                 && dialogs.messages.first().contains(QLatin1String("communication error"))
                 && !dialogs.messages.first().contains(QLatin1String("disconnected")),
             qPrintable(dialogs.messages.first()));
    QVERIFY(graph);
}

// A Trio with "-script" three outputs, which sets no voltage: a voltage set meanwhile (12 V on
// output 1) is not what the script, opened again after an unplug and a replug, writes: it writes
// its own, 0 V, the supply's safe state.
void tst_TarsilMainWindow::trioReconnectionWritesTheScriptsVoltages()
{
    typedef Tarsil_QuorinTrio_RequestDispatcher D;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("trio"));
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    TestDialogs dialogs;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"),
                                        QStringLiteral(TARSIL_EXAMPLES_DIR "/trio/three-outputs.kvx")});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    // What the instrument was written for the three outputs from index on, in order.
    const auto voltageWrites = [&](int from) {
        QList<QByteArray> writes;
        const QList<FtdiSimPacketInstrument::Request> requests = sim.requests();
        for (int i = from; i < requests.size(); ++i) {
            const quint8 command = requests[i].command;
            if (command == D::SetVoltage1 || command == D::SetVoltage2 || command == D::SetVoltage3)
                writes << QByteArray(1, char(command)) + requests[i].payload;
        }
        return writes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window) && voltageWrites(0).size() == 3, ConnectLimitMs);
    const QList<QByteArray> safe = voltageWrites(0);
    const QByteArray zero = QuorinDriver_Trio_Voltage().toRawData(context->connectionState.firmwareVersion());
    for (const QByteArray& write : safe)
        QCOMPARE(write.mid(1), zero);
    QuorinDriver_Trio_Voltage& output1 = context->quorinTrio.document.getVoltage1();
    output1.setValue(QuorinDriver_Trio_Voltage::Voltage, 12.0);
    QVERIFY(output1.toRawData(context->connectionState.firmwareVersion()) != safe.first().mid(1));

    const int connection = window.mainWidget()->connection()->connectionNumber();
    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
    const int from = sim.requests().size();
    simulated->replug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->connection()->connectionNumber() > connection
                                 && voltageWrites(from).size() == 3,
                             ConnectLimitMs);
    QCOMPARE(voltageWrites(from), safe);
    QCOMPARE(output1.value(QuorinDriver_Trio_Voltage::Voltage).toDouble(), 0.0);
}

void tst_TarsilMainWindow::closingWithSupplySendsCloseCommands_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("answered") << QStringLiteral("answered");
    QTest::newRow("unanswered: ends at its time-out") << QStringLiteral("unanswered");
    QTest::newRow("while the settings are read") << QStringLiteral("reading");
    // The program ends once the close commands can no longer be answered, also when that
    // happens while the update question of the close is open.
    QTest::newRow("while the settings are read, then unplugged") << QStringLiteral("reading, unplugged");
    QTest::newRow("update question open, unplugged meanwhile") << QStringLiteral("reading, question, unplugged");
    // The link closed while the read was under way (as the device poll closes it when it finds
    // the instrument gone): the close commands queued behind it are dropped unanswered.
    QTest::newRow("update question open, link closed meanwhile") << QStringLiteral("reading, question, closed");
}

void tst_TarsilMainWindow::closingWithSupplySendsCloseCommands()
{
    // Closing takes the window away at once; the Alto's output goes off, and the program may
    // end (closed()) once the supply has answered, or its answer has timed out. Requests the
    // window still had queued are dropped: the close command goes next, after the one under way.
    QFETCH(QString, moment);
    typedef QuorinDriver_Alto_CommRequest R;
    const QList<quint8> reads{R::GetPWM, R::GetPWMFrequency, R::GetSampling, R::GetUserData, R::GetSupplyState};
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("alto"));
    QVERIFY(simulated);
    FtdiSimPacketInstrument& instrument = simulated->instrument();
    const bool reading = moment.startsWith(QLatin1String("reading"));
    const bool unplugged = moment.endsWith(QLatin1String("unplugged")) || moment.endsWith(QLatin1String("closed"));
    const bool linkClosed = moment.endsWith(QLatin1String("closed"));
    const bool question = moment.contains(QLatin1String("question"));
    if (moment == QLatin1String("unanswered"))
        instrument.setMuted(R::OutputOff, true);
    if (reading) {
        for (quint8 read : reads)
            instrument.setMuted(read, true);
    }
    TestDialogs dialogs;
    if (question)
        storeProgramUpdate();
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    auto* updates = window.findChild<PackageInfoWidget*>();
    QVERIFY(updates);
    QSignalSpy checked(updates, &PackageInfoWidget::checkEnded);
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    TarsilRequestDispatcherBase* dispatcher = context->quorinAlto.dispatcher.get();
    // The update line has judged what the data folder offers.
    if (question)
        QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, TestWait::LimitMs);
    if (unplugged) {
        QSignalSpy closed(&window, &TarsilMainWindow::closed);
        QTRY_VERIFY_WITH_TIMEOUT(commandsOf(instrument).contains(R::GetPWM), ConnectLimitMs);
        // The supply goes away while the close waits for the read under way: with the question
        // open (as a box does, it runs the event loop until the window has seen the unplug), or
        // right after the close.
        dialogs.whileOpen = [&](const QString& title) {
            if (title != QLatin1String("Updates"))
                return;
            if (linkClosed) {
                context->connectionState.disconnectDevice();
            } else {
                simulated->unplug();
                pollNow(window);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), TestWait::LimitMs);
        };
        QElapsedTimer sinceClose;
        sinceClose.start();
        QVERIFY(window.close());
        if (!question) {
            simulated->unplug();
            pollNow(window);
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
        qInfo("closed() %lld ms after the close", sinceClose.elapsed());
        QVERIFY(sinceClose.elapsed() < 5000);
        QCOMPARE(dialogs.messages.size(), question ? 1 : 0);
        if (question)
            QVERIFY2(dialogs.messages.first().contains(QLatin1String("Update now?")), qPrintable(dialogs.messages.first()));
        // Nothing opened after the close: no box says the instrument went away.
        QVERIFY(!visibleBox(QStringLiteral("Instrument disconnected")));
        return;
    }
    if (reading) {
        QTRY_VERIFY_WITH_TIMEOUT(commandsOf(instrument).contains(R::GetPWM), ConnectLimitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), ConnectLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.driver()->isIdle(), TestWait::LimitMs);
    }
    const int before = commandsOf(instrument).size();

    QSignalSpy closed(&window, &TarsilMainWindow::closed);
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(closed.isEmpty() || moment == QLatin1String("unanswered"));
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
    const QList<quint8> sent = commandsOf(instrument).mid(before);
    QCOMPARE(sent, QList<quint8>{R::OutputOff});
    if (moment == QLatin1String("unanswered"))
        QCOMPARE(dispatcher->takeFailedCommands(dispatcher->closeOwner()), QSet<char>{char(R::OutputOff)});
    else
        QVERIFY(!dispatcher->takeFailure(dispatcher->closeOwner()));
    // The one read under way went out before; those queued behind it never did.
    if (reading) {
        int readsSent = 0;
        for (quint8 command : commandsOf(instrument))
            readsSent += reads.contains(command);
        QCOMPARE(readsSent, 1);
    }
}

void tst_TarsilMainWindow::closingWithTarsilSendsNothing()
{
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    // A box the close might ask is answered and noted, never left open.
    TestDialogs dialogs;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.context()->connectionState.driver()->isIdle(), TestWait::LimitMs);
    simulated->instrument().clearLog();
    QSignalSpy closed(&window, &TarsilMainWindow::closed);
    QVERIFY(window.close());
    // Nothing to wait for: the program may end at once.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestWait::LimitMs);
    QCOMPARE(simulated->instrument().requestCount(), 0);
    QCOMPARE(dialogs.messages, QStringList());
}

void tst_TarsilMainWindow::forceModShowsBoard_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("picture");
    QTest::newRow("1") << QStringList{"--force-mod=1"} << ":Tarsil-Ext-R.png";
    QTest::newRow("2") << QStringList{"--force-mod=2"} << ":Tarsil-Ext-RC.png";
    QTest::newRow("3") << QStringList{"--force-mod=3"} << ":Tarsil-Ext-Bridge.png";
    QTest::newRow("2 and 3: 2 counts") << QStringList{"--force-mod=3", "--force-mod=2"} << ":Tarsil-Ext-RC.png";
}

void tst_TarsilMainWindow::forceModShowsBoard()
{
    QFETCH(QStringList, options);
    QFETCH(QString, picture);
    FtdiSimBus::install(); // an empty bus: no instrument
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")} + options);
    const QList<QWidget*> panels = window.mainWidget()->panels();
    QCOMPARE(panels.size(), 1);
    auto* schematic = qobject_cast<Tarsil_Mod_Schematic*>(panels.first());
    QVERIFY(schematic);
    const QImage expected = QImage(picture).convertToFormat(QImage::Format_ARGB32);
    bool found = false;
    for (QGraphicsItem* item : schematic->scene()->items()) {
        if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
            found = found || pixmap->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) == expected;
    }
    QVERIFY(found);
}

void tst_TarsilMainWindow::developerButtons()
{
    FtdiSimBus::install();
    {
        TarsilMainWindow plain(QStringList{QStringLiteral("Tarsil")});
        for (QPushButton* button : plain.findChildren<QPushButton*>())
            QVERIFY(button->toolTip().isEmpty());
    }

    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-dev")});
    pollNow(window);
    QPushButton* settings = nullptr;
    QPushButton* calibrate = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->toolTip() == QLatin1String("Global settings."))
            settings = button;
        if (button->toolTip() == QLatin1String("Perform calibration."))
            calibrate = button;
    }
    QVERIFY(settings && calibrate);
    QCOMPARE(settings->iconSize(), QSize(32, 32));
    QVERIFY(settings->text().isEmpty() && calibrate->text().isEmpty());
    QVERIFY(!calibrate->isEnabled());
    // Enabled once the instrument's signature is read.
    QTRY_VERIFY_WITH_TIMEOUT(calibrate->isEnabled(), ConnectLimitMs);
    QVERIFY(window.context()->connectionState.isConnected());

    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!calibrate->isEnabled(), ConnectLimitMs);
}

void tst_TarsilMainWindow::calibrateButtonPerFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("dialog"); // empty: the family has no calibration procedure
    QTest::newRow("Tarsil I") << "tarsil1" << "Tarsil_I_CalibrateDialog";
    QTest::newRow("Tarsil II") << "tarsil2" << "Tarsil_II_CalibrateDialog";
    QTest::newRow("Alto") << "alto" << "Tarsil_QuorinAlto_CalibrateDialog";
    QTest::newRow("Generic (25, 1)") << "generic25" << "Tarsil_QuorinGeneric_CalibrateDialog";
    QTest::newRow("Trio") << "trio" << "";
    QTest::newRow("Calma") << "calma" << "";
    QTest::newRow("Wavo") << "wavo" << "";
    QTest::newRow("Ondo") << "ondo" << "";
}

void tst_TarsilMainWindow::calibrateButtonPerFamily()
{
    QFETCH(QString, family);
    QFETCH(QString, dialog);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(family);
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-dev")});
    pollNow(window);
    QPushButton* calibrate = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->toolTip() == QLatin1String("Perform calibration."))
            calibrate = button;
    }
    QVERIFY(calibrate);
    QTRY_VERIFY_WITH_TIMEOUT(window.context()->connectionState.isConnected(), ConnectLimitMs);
    if (dialog.isEmpty()) {
        // Without a procedure the button stays disabled once the family is ready.
        QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
        QVERIFY(!calibrate->isEnabled());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(calibrate->isEnabled(), TestWait::LimitMs);

    // The button opens the connected family's calibration dialog, modally.
    QString opened;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &window, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened = QString::fromLatin1(modal->metaObject()->className());
            modal->reject();
        }
    });
    closer.start(50);
    calibrate->click();
    closer.stop();
    QCOMPARE(opened, dialog);
}

void tst_TarsilMainWindow::placeholderSaysWhyNotConnected()
{
    // A plugged-in Tarsil II with firmware 2.5 and no package to update it: the connection is
    // refused, and the placeholder shows the refusal's text instead of "No devices connected!".
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2,,2.5"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    TarsilMainWidget* widget = window.mainWidget();
    QString boxText;
    QString placeholderWhileBoxOpen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &window, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->windowTitle() == QLatin1String("Error connecting")) {
            boxText = box->text();
            placeholderWhileBoxOpen = widget->placeholderText();
            box->reject();
        }
    });
    closer.start(50);
    // What the placeholder said at each step of the connection.
    QStringList placeholders;
    connect(widget->connection(), &TarsilConnectionSequence::stateChanged, &window,
            [&] { placeholders << widget->placeholderText(); });
    QTRY_VERIFY_WITH_TIMEOUT(!boxText.isEmpty(), ConnectLimitMs);
    QVERIFY2(placeholders.contains(QStringLiteral("Connecting...")), qPrintable(placeholders.join(QLatin1Char('|'))));
    closer.stop();
    QVERIFY2(boxText.startsWith(QLatin1String("Unsupported firmware version 2.5 on target device.")), qPrintable(boxText));
    QCOMPARE(placeholderWhileBoxOpen, boxText);
    QCOMPARE(widget->placeholderText(), boxText);
    QVERIFY(!window.context()->connectionState.isConnected());

    // Unplugged, nothing is connected any more.
    simulated->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(widget->placeholderText(), QStringLiteral("No devices connected!"), ConnectLimitMs);
}

void tst_TarsilMainWindow::placeholderWhileConnectingAgain()
{
    // "Main menu" disconnects and the instrument, still plugged in, is connected again a second
    // later: meanwhile the placeholder says so.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("alto"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"),
                                        writeScript("supply.kvx", "<config><ui><psucontrol/></ui></config>")});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), TestWait::LimitMs);
    QPushButton* mainMenu = nullptr;
    for (QPushButton* button : window.statusBar()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Main menu"))
            mainMenu = button;
    }
    QVERIFY(mainMenu);
    QSignalSpy changes(&context->connectionState, &USBConnectionState::connectionStatusChanged);
    // What the placeholder and the status bar said at each of their changes while no instrument
    // was connected: "placeholder | status".
    QStringList whileDisconnected;
    const auto note = [&] {
        if (!context->connectionState.isConnected())
            whileDisconnected << window.mainWidget()->placeholderText() + QStringLiteral(" | ")
                                     + window.statusBar()->currentMessage();
    };
    const QMetaObject::Connection states =
        connect(window.mainWidget()->connection(), &TarsilConnectionSequence::stateChanged, &window, note);
    const QMetaObject::Connection messages = connect(window.statusBar(), &QStatusBar::messageChanged, &window, note);
    QMetaObject::invokeMethod(mainMenu, "click", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 2 && context->connectionState.isConnected(), ConnectLimitMs);
    disconnect(states);
    disconnect(messages);
    // The status bar says the same, never "Disconnected".
    QVERIFY(!whileDisconnected.isEmpty());
    QCOMPARE(whileDisconnected.last(), QStringLiteral("Connecting... | Connecting..."));
    for (const QString& said : qAsConst(whileDisconnected))
        QVERIFY2(!said.contains(QLatin1String("Disconnected")) && !said.contains(QLatin1String("No devices")),
                 qPrintable(whileDisconnected.join(QLatin1Char('\n'))));
    // Until the script's panels come, the placeholder says what is being read.
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->placeholderText().isEmpty(), TestWait::LimitMs);
    QVERIFY(window.mainWidget()->scriptFromCommandLine());
}

void tst_TarsilMainWindow::windowFitsTheScreen()
{
    // The window opens within the screen's available area, grows for panels that need more room
    // up to that area, where the panel area scrolls with the status bar in view, and shrinks back
    // when the panels go.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil1"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{
        QStringLiteral("Tarsil"), QStringLiteral("-script"),
        writeScript("tall.kvx", "<config device=\"1\"><titel name=\"tall\"/><ui><graph/><number SampleSources=\"3\"/>"
                                "<signalgenerator/><pwmcontrol/></ui></config>")});
    const QRect available = window.screen()->availableGeometry();
    QCOMPARE(window.size(), QSize(850, 600).boundedTo(available.size()));
    // A smaller size of the user's own is the one to return to.
    const QSize chosen = QSize(520, 380).boundedTo(available.size());
    window.resize(chosen);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), ConnectLimitMs);

    // These panels need more height than the screen gives.
    QScrollBar* bar = window.mainWidget()->panelArea()->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(window.height() > chosen.height() && bar->isVisible(), TestWait::LimitMs);
    QVERIFY(available.contains(window.frameGeometry()));
    QCOMPARE(window.height(), available.height() - (window.frameGeometry().height() - window.height()));
    QPushButton* mainMenu = nullptr;
    for (QPushButton* button : window.statusBar()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Main menu"))
            mainMenu = button;
    }
    QVERIFY(mainMenu && mainMenu->isVisible());
    QVERIFY(window.rect().contains(QRect(mainMenu->mapTo(&window, QPoint(0, 0)), mainMenu->size())));
    QVERIFY(window.rect().contains(QRect(window.connectionIcon()->mapTo(&window, QPoint(0, 0)),
                                         window.connectionIcon()->size())));

    // The wheel over a value the user has not clicked into scrolls the panels; the value stays.
    QAbstractSpinBox* input = nullptr;
    for (QWidget* panel : window.mainWidget()->panels()) {
        for (QAbstractSpinBox* box : panel->findChildren<QAbstractSpinBox*>()) {
            if (!input && box->isVisible() && box->isEnabled())
                input = box;
        }
    }
    QVERIFY(input);
    const QString before = input->text();
    bar->setValue(0);
    const QPoint centre = input->rect().center();
    QWheelEvent down(centre, input->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(input, &down);
    QCOMPARE(input->text(), before);
    QVERIFY(bar->value() > 0);

    // Without the instrument only the placeholder is left: back to the user's size.
    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!window.context()->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), chosen, TestWait::LimitMs);
    QVERIFY(!bar->isVisible());
}

void tst_TarsilMainWindow::windowFitArithmetic_data()
{
    QTest::addColumn<QSize>("resting");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("corner"); // where the frame of the fitted window stood
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("placed");
    const QSize standard(850, 600);
    const QRect laptop(0, 0, 1366, 740);
    const QRect fullHd(0, 32, 1920, 1048);
    QTest::newRow("850x600 where it fits") << standard << QSize(300, 200) << laptop << QPoint(10, 10) << standard
                                           << QPoint(10, 10);
    QTest::newRow("small screen bounds it") << standard << QSize(300, 200) << QRect(0, 0, 800, 560) << QPoint(0, 0)
                                            << QSize(800, 560) << QPoint(0, 0);
    QTest::newRow("taller panels grow it") << standard << QSize(840, 914) << fullHd << QPoint(100, 32)
                                           << QSize(850, 914) << QPoint(100, 32);
    QTest::newRow("up to the screen, moved up") << standard << QSize(919, 991) << laptop << QPoint(100, 50)
                                                << QSize(919, 740) << QPoint(100, 0);
    QTest::newRow("moved left and down into the area") << standard << QSize(1200, 500) << fullHd << QPoint(900, 0)
                                                       << QSize(1200, 600) << QPoint(720, 32);
    QTest::newRow("panels removed: back to rest") << standard << QSize(200, 100) << fullHd << QPoint(0, 400)
                                                  << standard << QPoint(0, 400);
}

void tst_TarsilMainWindow::windowFitArithmetic()
{
    QFETCH(QSize, resting);
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QPoint, corner);
    QFETCH(QSize, size);
    QFETCH(QPoint, placed);
    QCOMPARE(TarsilWindowFit::size(resting, wanted, available.size()), size);
    QCOMPARE(TarsilWindowFit::position(QRect(corner, size), available), placed);
}

void tst_TarsilMainWindow::familyNumbers()
{
    const QList<QPair<DeviceProductId, int>> table = {
        {{4, 1}, 1}, {{8, 1}, 2}, {{15, 1}, 3}, {{19, 1}, 4}, {{17, 1}, 5}, {{25, 1}, 6},
        {{28, 1}, 7}, {{40, 1}, 8}, {{39, 1}, 9}, {{46, 1}, 10}, {{8, 2}, 0}, {{99, 1}, 0}};
    for (const auto& entry : table)
        QCOMPARE(TarsilFamilies::of(entry.first), entry.second);
}

void tst_TarsilMainWindow::seamRejectsMalformedSetting()
{
    for (const QString& setting : {QStringLiteral("nothing"), QStringLiteral("tarsil2,,one")}) {
        QString error;
        QVERIFY(!TarsilSimulatedInstrument::install(setting, &error));
        QVERIFY(error.startsWith(QLatin1String("TARSIL_SIMULATED_INSTRUMENT")));
    }
    QString error;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated =
        TarsilSimulatedInstrument::install(QStringLiteral("ondo,ZKAH04601,3.7"), &error);
    QVERIFY(simulated);
    QCOMPARE(simulated->serialNumber(), QStringLiteral("ZKAH04601"));
    const QVector<DevicePtr> devices = USBConnectionState::enumerateDevices(true);
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first()->productId().productCode, 46);
}

void tst_TarsilMainWindow::splashLines_data()
{
    QTest::addColumn<QString>("buildDate");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("date");
    QTest::newRow("two-digit day") << "Feb 16 2024" << "Version 9.2.160224" << "Build date 16/02/2024";
    QTest::newRow("one-digit day") << "Feb  6 2024" << "Version 9.2.060224" << "Build date 06/02/2024";
    QTest::newRow("unreadable") << "16.02.2024" << "Version 9.2." << "Build date ";
}

void tst_TarsilMainWindow::splashLines()
{
    QFETCH(QString, buildDate);
    QFETCH(QString, version);
    QFETCH(QString, date);
    const QStringList lines = TarsilSplash::lines(TarsilSplash::parseBuildDate(buildDate));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), version);
    QCOMPARE(lines.at(1), date);
}

QTEST_MAIN(tst_TarsilMainWindow)
#include "tst_TarsilMainWindow.moc"
