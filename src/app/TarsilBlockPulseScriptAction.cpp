/*
 * Alternates two prepared request lists on a repeating timer while the instrument's state stays as
 * the last run found it. execute() records the dispatcher, connection flag and product identity,
 * sends one list at once and starts the timer; toggle() checks that record before it sends
 * anything. m_phase tells which list went last: false after the second, true after the first.
 */
#include "app/TarsilBlockPulseScriptAction.h"

#include "frontend/TarsilRequestDispatcherBase.h"

#include "device/USBConnectionState.h"

namespace {

// A null dispatcher or connection counts as not connected.
bool connectedThrough(const TarsilRequestDispatcherBase* dispatcher)
{
    const USBConnectionState* const connection = dispatcher ? dispatcher->connection() : nullptr;
    return connection && connection->isConnected();
}

} // namespace

TarsilBlockPulseScriptAction::TarsilBlockPulseScriptAction(const TarsilBlockPulseSettings& settings,
                                                           const RequestList& first, const RequestList& second)
    : QObject(nullptr),
      m_settings(settings),
      m_dispatcher(nullptr),
      m_first(first),
      m_second(second),
      m_phase(false),
      m_wasConnected(false)
{
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TarsilBlockPulseScriptAction::toggle);
}

TarsilBlockPulseScriptAction::~TarsilBlockPulseScriptAction()
{
    m_timer.stop();
}

void TarsilBlockPulseScriptAction::execute(TarsilRequestDispatcherBase* dispatcher)
{
    m_dispatcher = dispatcher;
    m_phase = false;
    m_timer.stop();
    m_wasConnected = connectedThrough(dispatcher);
    m_productId = dispatcher ? dispatcher->getDeviceType() : DeviceProductId();
    // With a period of 1.0 the second list goes now, the first after 1000 ms and the second again
    // after 2000 ms.
    send(m_second);
    m_timer.start(m_settings.periodMilliseconds());
}

bool TarsilBlockPulseScriptAction::sameInstrument() const
{
    if (!m_dispatcher)
        return false;
    // The flag is compared, not required to be true: a run begun unconnected stops once a
    // connection appears.
    return connectedThrough(m_dispatcher) == m_wasConnected && m_dispatcher->getDeviceType() == m_productId;
}

void TarsilBlockPulseScriptAction::toggle()
{
    if (!sameInstrument()) {
        // The instrument this wave was started for is gone: stop until the next run.
        m_timer.stop();
        return;
    }
    if (!m_phase) {
        m_phase = true;
        send(m_first);
    } else {
        m_phase = false;
        send(m_second);
    }
}

void TarsilBlockPulseScriptAction::send(const RequestList& list)
{
    if (!m_dispatcher)
        return;
    for (const DeviceICommRequestPtr& request : list) {
        // A request that yields no clone is skipped; the rest of the list still goes out.
        const DeviceICommRequestPtr copy = request->clone();
        if (copy)
            m_dispatcher->sendRequest(copy, m_dispatcher);
    }
}
