#pragma once

#include "MainWindowTestSupport.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilPanelArea.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/TarsilApplicationTraits.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <memory>

// A sequence with its view and panel area, as the main widget builds them, opening the script
// of "-script" at every connection; on a family's simulated instrument, or on one that a rig
// before it (a program that went away) left as it was. The device poll runs when the test says.
class TestConnectionRig : public QObject
{
public:
    TestConnectionRig(const QString& family, const QString& script, std::unique_ptr<TarsilSimulatedInstrument> left = nullptr)
        : simulated(left ? std::move(left) : MainWindowTestSupport::install(family))
    {
        TarsilFamilies::create(context);
        context.customJob.reset(new TarsilPackageCustomJob);
        context.firmwareUpdater.reset(
            new PackageFirmwareUpdater(&host, context.customJob, QStringLiteral("Tarsil"), QString(), false));
        context.connectionState.setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
        context.connectionState.setUpdater(context.firmwareUpdater);
        area = new TarsilPanelArea(&host);
        area->showPlaceholder();
        view = new TarsilConnectionView(&context, area, &mainMenuButton, &statusBar, &host, script);
        sequence = new TarsilConnectionSequence(&context, view, &host, script);
        connect(sequence, &TarsilConnectionSequence::stateChanged, this, [this] {
            const QString name = TarsilConnectionSequence::stateName(sequence->state());
            if (states.isEmpty() || states.last() != name)
                states << name;
            if (sequence->state() == TarsilConnectionSequence::Connecting && simulated)
                streamingAtConnecting << simulated->streaming();
            if (sequence->state() == TarsilConnectionSequence::Identifying && simulated)
                streamingAtConnected << simulated->streaming();
        });
        connect(&context.connectionState, &USBConnectionState::connectionStatusChanged, this, [this] {
            if (!context.connectionState.isConnected())
                ++linkCloses;
        });
        context.dataStream.installEventFilter(this);
    }
    ~TestConnectionRig() override
    {
        context.dataStream.removeEventFilter(this);
        delete sequence;
        delete view;
    }

    void poll() { context.connectionState.onTimeout(); }
    TarsilConnectionSequence::State state() const { return sequence->state(); }
    FtdiSimPacketInstrument& instrument() const { return simulated->instrument(); }
    // The commands the instrument received from the request index on.
    QList<quint8> commandsFrom(int index) const
    {
        QList<quint8> commands;
        const QList<FtdiSimPacketInstrument::Request> requests = instrument().requests();
        for (int i = index; i < requests.size(); ++i)
            commands << requests.at(i).command;
        return commands;
    }

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    TarsilContext context;
    QWidget host;
    QStatusBar statusBar;
    QPushButton mainMenuButton;
    TarsilPanelArea* area = nullptr;
    TarsilConnectionView* view = nullptr;
    TarsilConnectionSequence* sequence = nullptr;
    MainWindowTestSupport::ShownBoxes shownBoxes;
    QStringList states;
    // Whether the instrument streamed as each connection began, and once it was made.
    QList<bool> streamingAtConnecting;
    QList<bool> streamingAtConnected;
    int linkCloses = 0;
    // The bytes of the stream packets the data stream was handed.
    qint64 streamBytes = 0;

    // Waits for the connection to offer the script's graph, starts its run and waits until
    // the data stream was handed bytes more (at least one packet): false when that did not
    // come.
    bool startRun(qint64 bytes)
    {
        typedef TarsilConnectionSequence S;
        TarsilGraphWidgetBase* graph = nullptr;
        if (!QTest::qWaitFor([&] {
                graph = state() == S::Ready ? MainWindowTestSupport::graphPanel(area->panels()) : nullptr;
                return graph && graph->startStopButton()->isEnabled() && !MainWindowTestSupport::documentWaits(context);
            }, TestWait::LimitMs))
            return false;
        const qint64 from = streamBytes;
        graph->startStopButton()->click();
        return QTest::qWaitFor([&] { return streamBytes - from >= qMax<qint64>(bytes, 1); }, TestWait::LimitMs);
    }
    // Leaves the instrument streaming: its run going, the stop that "Main menu" sends ignored
    // (for good: every stop from then on too, the next connection's included). False when the
    // link did not close, or the instrument stopped all the same.
    bool leaveStreaming(quint8 stop, bool forGood = false)
    {
        instrument().setMuted(stop, true);
        const int closes = linkCloses;
        sequence->mainMenu();
        const bool closed = QTest::qWaitFor([&] { return linkCloses > closes; }, TestWait::LimitMs);
        if (!forGood)
            instrument().setMuted(stop, false);
        return closed && simulated->streaming();
    }
    // Waits for a connection after the one numbered to reach Ready: false when it did not, or
    // when a box came meanwhile.
    bool nextConnectionReady(int connection)
    {
        typedef TarsilConnectionSequence S;
        const int boxes = shownBoxes.shown.size();
        return QTest::qWaitFor([&] {
                   return (state() == S::Ready && sequence->connectionNumber() > connection) || state() == S::Refused
                          || state() == S::Failed;
               }, 2 * TestWait::LimitMs)
               && state() == S::Ready && shownBoxes.shown.size() == boxes;
    }
    // The states passed and the boxes shown, for a failure's message.
    QString story() const
    {
        return states.join(QStringLiteral(", ")) + QStringLiteral(" / ") + shownBoxes.shown.join(QStringLiteral(" | "));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (int(event->type()) == int(DevicePacketStreamEvent::EventType))
            streamBytes += static_cast<DevicePacketStreamEvent*>(event)->data().size();
        return false;
    }
};

// The command bytes in hexadecimal, for a failure's message.
inline QString hexCommands(const QList<quint8>& commands)
{
    QStringList bytes;
    for (quint8 command : commands)
        bytes << QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(' '));
}
