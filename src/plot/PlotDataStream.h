#pragma once

#include "plot/ChannelRecord.h"
#include "plot/Sample.h"
#include "plot/StreamData.h"

#include <ObserverList>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <boost/shared_ptr.hpp>

// The hub between the instrument's packet stream (stream 0) and every view of measured
// data. It runs the acquisition state machine, hands each packet to the family's
// interpreter, buffers the decoded samples per client in a ChannelRecord, tells state
// observers of every change, disables registered widgets for the length of a run and drives
// the family's request dispatcher. GUI thread only.
class PlotDataStream : public QObject
{
public:
    enum State { Idle = 0, WaitingForData = 1, Running = 2, LoopEnded = 3 };

    class IStateObserver
    {
    public:
        virtual ~IStateObserver() {}
        virtual void stateChanged(int state) = 0;
        virtual void streamDestroyed(PlotDataStream* stream) = 0;
    };

    class IUSBDispatcher
    {
    public:
        virtual ~IUSBDispatcher() {}
        // Pre-start actions, start command, post-start actions.
        virtual void start() = 0;
        // Asks the instrument to stop its run.
        virtual void requestStop() = 0;
        // The run has ended for good: post-stop actions.
        virtual void finished() = 0;
        // Whether the instrument has taken the start of the run that start() began (on a
        // serial line: its answer to the start has come). Packets that come before belong to
        // what it did before, not to this run.
        virtual bool startTaken() const { return true; }
    };

    class IStreamInterpreter
    {
    public:
        virtual ~IStreamInterpreter() {}
        // Decodes one packet; keys continue from startTime. Also called while idle (start
        // time 0.0, output discarded).
        virtual void interpret(StreamData& out, double startTime, const QByteArray& packet) = 0;
    };

    class IStreamClient
    {
    public:
        virtual ~IStreamClient() {}
        // New samples of one of the client's channels wait in record.
        virtual void newSamples(ChannelRecord& record) = 0;
        // A run has ended (once per registration).
        virtual void streamFinished() = 0;
        // The hub is being destroyed: forget it, do not call removeClient.
        virtual void detachStream() = 0;
        virtual QVector<Sample> samples() const = 0;
    };

    PlotDataStream();
    ~PlotDataStream() override;

    void addClient(IStreamClient* client, int channelId, bool unwrap16);
    void removeClient(IStreamClient* client);
    void resetClient(IStreamClient* client);
    bool hasChannel(int channelId) const;

    void addWidgetToDisable(QWidget* widget);

    void addStateObserver(IStateObserver* observer);
    void removeStateObserver(IStateObserver* observer);

    int state() const { return m_state; }
    // The instrument streams without a run of this program: packets came while idle, the last
    // of them without the end of a run (a run that an earlier program left going, started anew
    // on its own), or before the instrument took the start of the run waiting for them.
    // Forgotten when a run starts or takes a packet, and at resetState().
    bool streamsUnasked() const { return m_streamsUnasked; }

    void setDispatcher(const boost::shared_ptr<IUSBDispatcher>& dispatcher);
    void setInterpreter(const boost::shared_ptr<IStreamInterpreter>& interpreter);
    boost::shared_ptr<IUSBDispatcher> dispatcher() const { return m_pDispatcher; }
    boost::shared_ptr<IStreamInterpreter> interpreter() const { return m_pInterpreter; }

    // Idle, without notification or widget restore.
    void resetState();

    void start(int averaging);
    void stop();

protected:
    void customEvent(QEvent* event) override;

private:
    // One registration of a client: the client and the samples of its channel waiting for it.
    struct ClientEntry
    {
        IStreamClient* client;
        ChannelRecord record;
    };

    struct DisabledWidget
    {
        QPointer<QWidget> widget;
        bool enabled;
    };

    void notifyStateChanged();
    void finishClients();
    void disableWidgets();
    void restoreWidgets();

    boost::shared_ptr<IUSBDispatcher> m_pDispatcher;
    boost::shared_ptr<IStreamInterpreter> m_pInterpreter;
    int m_state;
    bool m_streamsUnasked = false;
    ObserverList<ClientEntry> m_clients;
    double m_currentTime;
    ObserverList<IStateObserver*> m_observers;
    // Keyed by the widget's address, which stays a valid key when the widget dies.
    QMap<QWidget*, DisabledWidget> m_widgets;
    // True from the moment a run saved and disabled the widgets until they are restored.
    bool m_widgetsSaved;
    // Counts notifications, so a notification that a nested one overtook stops early.
    unsigned m_notification;
};
