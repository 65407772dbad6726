/*
 * Decodes packet events into the record of each registration and moves a run through its states.
 * start() goes from Idle to WaitingForData, the first accepted packet to Running, and a packet
 * that carries an end to Idle, or to LoopEnded when another pass may follow. Observers, clients
 * and the dispatcher are called in the middle of these steps and may call back into the hub, so
 * m_state is set before observers are told and, where a run is to go on afterwards, tested again.
 */
#include "plot/PlotDataStream.h"

#include "device/DevicePacketStreamEvent.h"

PlotDataStream::PlotDataStream()
    : QObject(nullptr), m_state(Idle), m_currentTime(0.0), m_widgetsSaved(false),
      m_notification(0)
{
}

PlotDataStream::~PlotDataStream()
{
    // Clients are detached and cleared before the observers hear of the end, so no client pointer
    // is left for an observer's reaction to reach.
    m_clients.forEach([](ClientEntry& entry) { entry.client->detachStream(); });
    m_clients.clear();
    m_observers.forEach([this](IStateObserver* observer) { observer->streamDestroyed(this); });
}

void PlotDataStream::addClient(IStreamClient* client, int channelId, bool unwrap16)
{
    m_clients.append(ClientEntry{client, ChannelRecord(channelId, unwrap16)});
}

void PlotDataStream::removeClient(IStreamClient* client)
{
    m_clients.removeIf([client](const ClientEntry& entry) { return entry.client == client; });
}

void PlotDataStream::resetClient(IStreamClient* client)
{
    ClientEntry* entry = m_clients.findFirst([client](const ClientEntry& e) { return e.client == client; });
    if (entry)
        entry->record.reset();
}

bool PlotDataStream::hasChannel(int channelId) const
{
    return m_clients.anyOf([channelId](const ClientEntry& entry) { return entry.record.channelId() == channelId; });
}

void PlotDataStream::addWidgetToDisable(QWidget* widget)
{
    if (!widget)
        return;
    m_widgets.insert(widget, DisabledWidget{QPointer<QWidget>(widget), widget->isEnabled()});
}

void PlotDataStream::addStateObserver(IStateObserver* observer)
{
    if (observer)
        m_observers.appendUnique(observer);
}

void PlotDataStream::removeStateObserver(IStateObserver* observer) { m_observers.removeAll(observer); }

void PlotDataStream::setDispatcher(const boost::shared_ptr<IUSBDispatcher>& dispatcher)
{
    m_pDispatcher = dispatcher;
}

void PlotDataStream::setInterpreter(const boost::shared_ptr<IStreamInterpreter>& interpreter)
{
    m_pInterpreter = interpreter;
}

// Neither the clients nor the dispatcher hear of this either. Called from within a notification,
// it makes start() and customEvent() give up the run when they test m_state again.
void PlotDataStream::resetState()
{
    m_state = Idle;
    m_streamsUnasked = false;
}

void PlotDataStream::start(int averaging)
{
    Q_ASSERT_X(m_pDispatcher, "PlotDataStream::start", "m_pDispatcher != NULL");
    if (m_state != Idle || !m_pDispatcher)
        return;
    m_currentTime = 0.0;
    m_state = WaitingForData;
    m_streamsUnasked = false;
    // Observers hear of the run before the instrument is started, so one of them can still call it
    // off with stop() or resetState().
    notifyStateChanged();
    if (m_state != WaitingForData)
        return; // an observer already ended the run
    m_clients.forEach([averaging](ClientEntry& entry) { entry.record.setAveraging(averaging); });
    disableWidgets();
    // The local copy keeps the dispatcher alive should a callback replace it through
    // setDispatcher() during the call.
    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
    dispatcher->start();
}

void PlotDataStream::stop()
{
    Q_ASSERT_X(m_pDispatcher, "PlotDataStream::stop", "m_pDispatcher != NULL");
    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
    switch (m_state) {
    // No packet of the run has been taken yet, so the run is ended here at once instead of waiting
    // for an end packet.
    case WaitingForData:
        if (dispatcher)
            dispatcher->requestStop();
        finishClients();
        m_state = Idle;
        if (dispatcher)
            dispatcher->finished();
        notifyStateChanged();
        break;
    // The request alone changes nothing here: the state stays until customEvent() sees the end or
    // an error.
    case Running:
    case LoopEnded:
        if (dispatcher)
            dispatcher->requestStop();
        break;
    default:
        break;
    }
}

void PlotDataStream::customEvent(QEvent* event)
{
    if (event->type() != static_cast<QEvent::Type>(DevicePacketStreamEvent::EventType))
        return;
    DevicePacketStreamEvent* packet = dynamic_cast<DevicePacketStreamEvent*>(event);
    Q_ASSERT_X(packet, "PlotDataStream::customEvent", "pFTDEvent");
    if (!packet)
        return;
    packet->accept();
    const DeviceResult result = packet->result();
    const bool failed = result.kind() == DeviceResult::Error;

    // Packets are still decoded while idle, only to learn whether the stream goes on: one without
    // an end sets m_streamsUnasked, one with an end clears it.
    if (m_state == Idle) {
        if (!failed && m_pInterpreter) {
            StreamData discarded;
            const boost::shared_ptr<IStreamInterpreter> interpreter = m_pInterpreter;
            interpreter->interpret(discarded, 0.0, packet->data());
            m_streamsUnasked = !discarded.isEnd();
        }
        return;
    }

    // A run holds only what the instrument sent for it: until it has taken the run's start,
    // what comes is the rest of what it did before (a run whose stop it ignored), and is
    // dropped unread, so that no interpreter counts it as the run's. An error still ends the
    // run: the link is gone.
    if (m_state == WaitingForData && !failed && m_pDispatcher && !m_pDispatcher->startTaken()) {
        m_streamsUnasked = true;
        return;
    }
    m_streamsUnasked = false;

    bool first = false;
    if (m_state != Running) {
        // A packet after LoopEnded begins a new pass: the samples of the last pass are dropped and
        // time starts again at 0.
        if (m_state == LoopEnded) {
            m_clients.forEach([](ClientEntry& entry) { entry.record.reset(); });
            m_currentTime = 0.0;
        }
        m_state = Running;
        first = true;
        notifyStateChanged();
        if (m_state != Running)
            return; // an observer ended or reset the run meanwhile
    }

    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
    // An error that meets a waiting run has also passed through Running above, so observers see
    // Running and then Idle.
    if (failed) {
        finishClients();
        m_state = Idle;
        if (dispatcher)
            dispatcher->finished();
        notifyStateChanged();
        return;
    }

    StreamData data;
    if (m_pInterpreter) {
        const boost::shared_ptr<IStreamInterpreter> interpreter = m_pInterpreter;
        interpreter->interpret(data, m_currentTime, packet->data());
    }

    if (!data.isEmpty()) {
        // Every registration present when delivery starts gets the packet, unless it is
        // removed meanwhile; one made meanwhile starts with the next packet.
        m_clients.forEach([&data, first](ClientEntry& entry) {
            const int channel = entry.record.channelId();
            const QVector<double> x = data.x(channel);
            if (x.isEmpty())
                return;
            // Only the packet that made the run Running sets the offset, and it does so before its
            // samples are appended.
            if (first && data.hasStartOffset(channel))
                entry.record.setUnwrapOffset(data.startOffset(channel));
            entry.record.append(x, data.y(channel));
            entry.client->newSamples(entry.record);
        });
        m_currentTime = data.endTime();
    }

    if (data.isEnd()) {
        finishClients();
        // In LoopEnded the dispatcher is not told of an end and the widgets stay disabled, because
        // the next packet may continue the run.
        if (data.isLoop()) {
            m_state = LoopEnded;
        } else {
            m_state = Idle;
            if (dispatcher)
                dispatcher->finished();
        }
        notifyStateChanged();
    }
}

void PlotDataStream::notifyStateChanged()
{
    // If this is notification 5 and an observer causes a nested one, m_notification is 6 on
    // return; the outer round stops and leaves the widgets to the nested round.
    const unsigned notification = ++m_notification;
    const int state = m_state;
    bool overtaken = false;
    // In registration order; an observer unregistered meanwhile is skipped, possibly gone.
    m_observers.forEach([&](IStateObserver* observer) {
        observer->stateChanged(state);
        overtaken = m_notification != notification;
        return !overtaken; // a nested change has told everybody the newer state
    });
    if (overtaken)
        return;
    if (m_state == Idle)
        restoreWidgets();
}

void PlotDataStream::finishClients()
{
    m_clients.forEach([](ClientEntry& entry) { entry.client->streamFinished(); });
}

void PlotDataStream::disableWidgets()
{
    for (auto it = m_widgets.begin(); it != m_widgets.end();) {
        QWidget* widget = it.value().widget.data();
        if (!widget) {
            it = m_widgets.erase(it);
            continue;
        }
        // A run started while the widgets of the previous one are still disabled (from
        // within its end notification) keeps the states saved before that run.
        if (!m_widgetsSaved)
            it.value().enabled = widget->isEnabled();
        widget->setEnabled(false);
        ++it;
    }
    m_widgetsSaved = true;
}

void PlotDataStream::restoreWidgets()
{
    // Works on a copy, because setEnabled() can run handlers that register widgets, and dead
    // entries are removed from the original during the loop.
    const QMap<QWidget*, DisabledWidget> widgets = m_widgets;
    for (auto it = widgets.begin(); it != widgets.end(); ++it) {
        QWidget* widget = it.value().widget.data();
        if (widget)
            widget->setEnabled(it.value().enabled);
        else
            m_widgets.remove(it.key());
    }
    m_widgetsSaved = false;
}
