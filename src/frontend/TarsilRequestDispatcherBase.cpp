/*
 * Sends requests to the connected instrument and keeps track of who waits for which answer.
 * sendRequest records the request id and command byte under the owner and posts to the driver; the
 * reply arrives in event, which lets the family handle it through handleRequestEvent and then
 * signals the waiters. The id table and the pending sets describe the same requests, so forget,
 * abandon and clearPendingRequests update both, while beginRun trims only the pending set.
 * Failures are kept per owner until taken or cleared by a new connection.
 */
#include "frontend/TarsilRequestDispatcherBase.h"

#include "device/DeviceDriver.h"
#include "device/DeviceRequestEvent.h"
#include "device/USBConnectionState.h"

TarsilRequestDispatcherBase::TarsilRequestDispatcherBase() : QObject(nullptr), m_pConnection(nullptr)
{
}

TarsilRequestDispatcherBase::~TarsilRequestDispatcherBase() {}

void TarsilRequestDispatcherBase::setConnection(USBConnectionState* connection)
{
    m_pConnection = connection;
}

DeviceResult TarsilRequestDispatcherBase::sendRequest(const DeviceICommRequestPtr& request,
                                                      const void* owner)
{
    Q_ASSERT(request);
    // Refused before any bookkeeping, so a rejected request leaves no mark behind.
    if (m_closedDown && owner != closeOwner())
        return DeviceResult::error(QStringLiteral("The window has closed."));
    // The close's commands are owed to the instrument whatever becomes of the link: each is made
    // so (closeRequest).
    Q_ASSERT_X(owner != closeOwner() || request->outlivesLinkFailure(), "sendRequest",
               "a close request is owed to the instrument");
    const char command = request->command();
    if (owner) {
        // Only the command byte is compared: a second request with the same byte but another
        // payload is dropped too while the first is pending.
        const auto entry = m_pendingCommands.constFind(owner);
        if (entry != m_pendingCommands.constEnd() && entry->contains(command))
            return DeviceResult();
        m_pendingCommands[owner].insert(command);
        m_requestOwners.insert(request->id(), owner);
    }
    // The marks are already set here; the failure branch below takes them back.
    const DeviceResult result = postRequest(request);
    // A request that never left must not block its identical successors.
    if (owner && !result.isOk() && !result.isWarning())
        forget(request->id(), owner, command);
    return result;
}

boost::shared_ptr<DeviceDefaultCommRequest> TarsilRequestDispatcherBase::stopRequest() const
{
    return boost::shared_ptr<DeviceDefaultCommRequest>();
}

DeviceICommRequestPtr TarsilRequestDispatcherBase::postLastStop(QObject* receiver)
{
    const boost::shared_ptr<DeviceDefaultCommRequest> stop = restStop();
    DeviceDriver* const target = driver();
    if (!stop || !target)
        return DeviceICommRequestPtr();
    // Owed whatever becomes of the link: one that fails while the stop waits in its queue still
    // writes it.
    stop->setOutlivesLinkFailure(true);
    // Posted straight to the driver, past sendRequest, so neither closeDown nor a pending stop
    // with the same byte can hold it back.
    if (!target->post(stop, receiver, 0).isOk())
        return DeviceICommRequestPtr();
    return stop;
}

boost::shared_ptr<DeviceDefaultCommRequest> TarsilRequestDispatcherBase::restStop() const
{
    const boost::shared_ptr<DeviceDefaultCommRequest> stop = stopRequest();
    // The family may have no stop, so the pointer is tested before the flag is changed.
    if (stop)
        stop->setAwaitsReply(false);
    return stop;
}

void TarsilRequestDispatcherBase::sendStopAtClose()
{
    if (const boost::shared_ptr<DeviceDefaultCommRequest> stop = stopRequest())
        sendRequest(closeRequest(stop, closeOwner()), closeOwner());
}

boost::shared_ptr<DeviceDefaultCommRequest>
TarsilRequestDispatcherBase::closeRequest(const boost::shared_ptr<DeviceDefaultCommRequest>& request,
                                          const void* owner) const
{
    // Written in both directions: any other owner, or null, clears the flag. The test for null
    // comes first, so a request without owner never counts as the close's.
    request->setOutlivesLinkFailure(owner && owner == closeOwner());
    return request;
}

DeviceResult TarsilRequestDispatcherBase::postRequest(const DeviceICommRequestPtr& request)
{
    DeviceDriver* const target = driver();
    if (!target)
        return DeviceResult::error(QStringLiteral("No device is open"));
    return target->post(request, this, 0);
}

bool TarsilRequestDispatcherBase::handleRequestEvent(QEvent* event)
{
    if (!event || int(event->type()) != int(DeviceRequestEvent::EventType))
        return false;
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    if (!pFTDEvent)
        return false;
    event->accept();
    const DeviceICommRequestPtr request = pFTDEvent->request();
    const DeviceResult result = pFTDEvent->result();
    const bool decode = result.isOk() || result.isWarning();
    if (request) {
        // Its owner stopped waiting: what it says may be older than what was set since.
        if (m_abandonedRequests.remove(request->id()))
            return false;
        const auto entry = m_requestOwners.constFind(request->id());
        if (entry != m_requestOwners.constEnd()) {
            // A failure is noted under the owner before forget below drops the link between
            // request and owner.
            if (!decode && entry.value())
                m_failedCommands[entry.value()].insert(request->command());
            // The instrument has taken the run's start: what it streams from here on is the run's.
            if (decode && entry.value() == this && m_runStartCommand == int(quint8(request->command())))
                m_runStartCommand = -1;
            // Comes last because it removes the table entry that the iterator points to.
            forget(request->id(), entry.value(), request->command());
        }
    }
    return decode;
}

bool TarsilRequestDispatcherBase::event(QEvent* event)
{
    if (!event || int(event->type()) != int(DeviceRequestEvent::EventType))
        return QObject::event(event);
    const DeviceRequestEvent* const reply = dynamic_cast<DeviceRequestEvent*>(event);
    const DeviceICommRequestPtr request = reply ? reply->request() : DeviceICommRequestPtr();
    const int id = request ? request->id() : -1;
    // Looked up before the event is handled, since handleRequestEvent forgets the owner. An
    // abandoned request has no owner any more and so leads to requestAnswered only.
    const void* const owner = request ? m_requestOwners.value(id, nullptr) : nullptr;
    const bool failed = !reply || !(reply->result().isOk() || reply->result().isWarning());
    // The base class passes the event on to the family's customEvent, so the values are decoded
    // before the signals below go out.
    const bool handled = QObject::event(event);
    if (request)
        emit requestAnswered(id, failed);
    // Tested after handling and after requestAnswered: if the owner still waits for another
    // command, or has sent a new request meanwhile, the signal waits for that reply.
    if (owner && !isPending(owner))
        emit ownerAnswered(owner);
    return handled;
}

bool TarsilRequestDispatcherBase::takeFailure(const void* owner)
{
    // Removes the whole set of failed commands, so a second call returns false until another reply
    // fails.
    return m_failedCommands.remove(owner) > 0;
}

QSet<char> TarsilRequestDispatcherBase::takeFailedCommands(const void* owner)
{
    return m_failedCommands.take(owner);
}

QSet<char> TarsilRequestDispatcherBase::pendingCommands(const void* owner) const
{
    return m_pendingCommands.value(owner);
}

void TarsilRequestDispatcherBase::abandon(const void* owner)
{
    if (!owner)
        return;
    QSet<int> abandoned;
    // The table is keyed by request id, so all entries are searched for the owner; erase returns
    // the next valid position, which is why the loop advances only in the other branch.
    for (auto it = m_requestOwners.begin(); it != m_requestOwners.end();) {
        if (it.value() == owner) {
            abandoned.insert(it.key());
            it = m_requestOwners.erase(it);
        } else {
            ++it;
        }
    }
    m_pendingCommands.remove(owner);
    // What has not gone out yet is not sent at all, so that it holds back nothing queued behind
    // it; of the rest, the replies that still come are not decoded.
    DeviceDriver* const target = driver();
    // The ids the protocol took off its queue will get no reply and need no mark. With ids 5, 6
    // and 7 abandoned and 7 withdrawn, 5 and 6 stay marked; without a protocol all three do.
    if (const DeviceIProtocolPtr protocol = target ? target->protocol(0) : DeviceIProtocolPtr())
        abandoned -= protocol->withdraw(abandoned);
    m_abandonedRequests += abandoned;
}

void TarsilRequestDispatcherBase::forget(int requestId, const void* owner, char command)
{
    // The id goes first, even if the owner has no pending set left, as after beginRun.
    m_requestOwners.remove(requestId);
    auto entry = m_pendingCommands.find(owner);
    if (entry == m_pendingCommands.end())
        return;
    entry->remove(command);
    // An empty set must not stay: isPending(owner) only asks whether the owner has an entry, and
    // ownerAnswered depends on that.
    if (entry->isEmpty())
        m_pendingCommands.erase(entry);
}

void TarsilRequestDispatcherBase::closeDown()
{
    m_closedDown = true;
}

void TarsilRequestDispatcherBase::clearPendingRequests()
{
    // A new connection also lifts the closed state and drops a run start still awaited, so
    // startTaken() is true again.
    m_closedDown = false;
    m_runStartCommand = -1;
    m_pendingCommands.clear();
    m_failedCommands.clear();
    // Their replies, if any come at all, belong to an earlier connection.
    m_requestOwners.clear();
    m_abandonedRequests.clear();
}

bool TarsilRequestDispatcherBase::isPending(const void* owner, char command) const
{
    const auto entry = m_pendingCommands.constFind(owner);
    return entry != m_pendingCommands.constEnd() && entry->contains(command);
}

bool TarsilRequestDispatcherBase::isPending(const void* owner) const
{
    return m_pendingCommands.contains(owner);
}

const void* TarsilRequestDispatcherBase::ownerOf(int requestId) const
{
    return m_requestOwners.value(requestId, nullptr);
}

DeviceProductId TarsilRequestDispatcherBase::getDeviceType() const
{
    return m_pConnection ? m_pConnection->productId() : DeviceProductId();
}

DeviceVersion TarsilRequestDispatcherBase::getFirmwareVersion() const
{
    return m_pConnection ? m_pConnection->firmwareVersion() : DeviceVersion();
}

void TarsilRequestDispatcherBase::executeActions(const TarsilScriptActionList& actions)
{
    for (const TarsilIScriptActionPtr& action : actions) {
        // Null entries in the list are skipped.
        if (action)
            action->execute(this);
    }
}

void TarsilRequestDispatcherBase::beginRun(std::initializer_list<int> startCommands)
{
    // A late reply to a request forgotten here clears the mark of its command byte: at worst a
    // later request with that byte is sent once more, none is lost.
    const auto entry = m_pendingCommands.find(this);
    if (entry == m_pendingCommands.end())
        return;
    // With 0x24 and 0x29 pending and 0x29 given as start command, 0x29 stays marked and is not
    // sent twice, while 0x24 can go out again. The id table is left alone, so replies to the
    // earlier requests are still matched to their owner.
    QSet<char> kept;
    for (int command : startCommands) {
        if (entry->contains(char(command)))
            kept.insert(char(command));
    }
    if (kept.isEmpty())
        m_pendingCommands.erase(entry);
    else
        *entry = kept;
}

void TarsilRequestDispatcherBase::awaitRunStart(int command)
{
    // Stored as 0 to 255, so that a command byte with its top bit set cannot be negative and look
    // like "none awaited": char 0x81 becomes 129.
    m_runStartCommand = int(quint8(command));
}

DeviceDriver* TarsilRequestDispatcherBase::driver() const
{
    return m_pConnection ? m_pConnection->driver() : nullptr;
}

void TarsilRequestDispatcherBase::beginClose()
{
    // Clears the pending marks of an earlier close; its failures stay until they are taken.
    abandon(closeOwner());
}
