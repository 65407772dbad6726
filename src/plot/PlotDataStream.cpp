#include "plot/PlotDataStream.h"

#include "device/DevicePacketStreamEvent.h"

PlotDataStream::PlotDataStream()
    : QObject(nullptr), m_state(Idle), m_currentTime(0.0), m_widgetsSaved(false),
      m_notification(0)
{
}

PlotDataStream::~PlotDataStream()
{
    const QVector<IStreamClient*> clients = m_clients;
    for (IStreamClient* client : clients) {
        if (m_clients.contains(client))
            client->detachStream();
    }
    m_clients.clear();
    m_records.clear();
    const QSet<IStateObserver*> observers = m_observers;
    for (IStateObserver* observer : observers) {
        if (m_observers.contains(observer))
            observer->streamDestroyed(this);
    }
}

void PlotDataStream::addClient(IStreamClient* client, int channelId, bool unwrap16)
{
    m_clients.append(client);
    m_records.append(ChannelRecord(channelId, unwrap16));
}

void PlotDataStream::removeClient(IStreamClient* client)
{
    for (int i = m_clients.size() - 1; i >= 0; --i) {
        if (m_clients.at(i) == client) {
            m_clients.remove(i);
            m_records.remove(i);
        }
    }
}

void PlotDataStream::resetClient(IStreamClient* client)
{
    const int i = m_clients.indexOf(client);
    if (i >= 0)
        m_records[i].reset();
}

bool PlotDataStream::hasChannel(int channelId) const
{
    for (const ChannelRecord& record : m_records) {
        if (record.channelId() == channelId)
            return true;
    }
    return false;
}

void PlotDataStream::addWidgetToDisable(QWidget* widget)
{
    if (!widget)
        return;
    m_widgets.insert(widget, DisabledWidget{QPointer<QWidget>(widget), widget->isEnabled()});
}

void PlotDataStream::addStateObserver(IStateObserver* observer) { m_observers.insert(observer); }

void PlotDataStream::removeStateObserver(IStateObserver* observer) { m_observers.remove(observer); }

void PlotDataStream::setDispatcher(const boost::shared_ptr<IUSBDispatcher>& dispatcher)
{
    m_pDispatcher = dispatcher;
}

void PlotDataStream::setInterpreter(const boost::shared_ptr<IStreamInterpreter>& interpreter)
{
    m_pInterpreter = interpreter;
}

void PlotDataStream::resetState() { m_state = Idle; }

void PlotDataStream::start(int averaging)
{
    Q_ASSERT_X(m_pDispatcher, "PlotDataStream::start", "m_pDispatcher != NULL");
    if (m_state != Idle || !m_pDispatcher)
        return;
    m_currentTime = 0.0;
    m_state = WaitingForData;
    notifyStateChanged();
    if (m_state != WaitingForData)
        return; // an observer already ended the run
    for (ChannelRecord& record : m_records)
        record.setAveraging(averaging);
    disableWidgets();
    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
    dispatcher->start();
}

void PlotDataStream::stop()
{
    Q_ASSERT_X(m_pDispatcher, "PlotDataStream::stop", "m_pDispatcher != NULL");
    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
    switch (m_state) {
    case WaitingForData:
        if (dispatcher)
            dispatcher->requestStop();
        finishClients();
        m_state = Idle;
        if (dispatcher)
            dispatcher->finished();
        notifyStateChanged();
        break;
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

    if (m_state == Idle) {
        if (!failed && m_pInterpreter) {
            StreamData discarded;
            const boost::shared_ptr<IStreamInterpreter> interpreter = m_pInterpreter;
            interpreter->interpret(discarded, 0.0, packet->data());
        }
        return;
    }

    bool first = false;
    if (m_state != Running) {
        if (m_state == LoopEnded) {
            for (ChannelRecord& record : m_records)
                record.reset();
            m_currentTime = 0.0;
        }
        m_state = Running;
        first = true;
        notifyStateChanged();
        if (m_state != Running)
            return; // an observer ended or reset the run meanwhile
    }

    const boost::shared_ptr<IUSBDispatcher> dispatcher = m_pDispatcher;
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
        for (int i = 0; i < m_records.size(); ++i) {
            const int channel = m_records.at(i).channelId();
            const QVector<double> x = data.x(channel);
            if (x.isEmpty())
                continue;
            if (first && data.hasStartOffset(channel))
                m_records[i].setUnwrapOffset(data.startOffset(channel));
            m_records[i].append(x, data.y(channel));
            m_clients.at(i)->newSamples(m_records[i]);
        }
        m_currentTime = data.endTime();
    }

    if (data.isEnd()) {
        finishClients();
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
    const unsigned notification = ++m_notification;
    const int state = m_state;
    const QSet<IStateObserver*> observers = m_observers;
    for (IStateObserver* observer : observers) {
        if (!m_observers.contains(observer))
            continue; // unregistered meanwhile, possibly gone
        observer->stateChanged(state);
        if (m_notification != notification)
            return; // a nested change has told everybody the newer state
    }
    if (m_state == Idle)
        restoreWidgets();
}

void PlotDataStream::finishClients()
{
    const QVector<IStreamClient*> clients = m_clients;
    for (IStreamClient* client : clients) {
        if (m_clients.contains(client))
            client->streamFinished();
    }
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
