#include "device/USBConnectionState.h"

#include "device/DeviceHandshakeProtocol.h"
#include "device/DeviceITraits.h"
#include "device/DevicePacketProtocol.h"
#include "device/DevicePurgeRequest.h"
#include "device/DeviceRequestEvent.h"
#include "device/DeviceSocketStatus.h"
#include "device/USBFtdiDevice.h"

#include <QPointer>

namespace {

const int PollIntervalMs = 2000;

bool containsEqual(const QVector<DevicePtr>& devices, const Device& device)
{
    for (const DevicePtr& candidate : devices) {
        if (candidate && *candidate == device)
            return true;
    }
    return false;
}

// The same instrument at the same place of the bus: one plugged in again, however short it was
// away, has another location.
bool containsUnmoved(const QVector<DevicePtr>& devices, const Device& device)
{
    for (const DevicePtr& candidate : devices) {
        if (candidate && *candidate == device && candidate->location() == device.location())
            return true;
    }
    return false;
}

} // namespace

USBConnectionState::USBConnectionState(int protocolKind)
{
    qRegisterMetaType<DeviceResult>();
    if (protocolKind == PacketProtocol)
        m_driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    else if (protocolKind == HandshakeProtocol)
        m_driver.setProtocol(DeviceIProtocolPtr(new DeviceHandshakeProtocol), 0);
    m_verdictTimer.setSingleShot(true);
    connect(&m_verdictTimer, &QTimer::timeout, this, &USBConnectionState::concludeAttempt);
}

USBConnectionState::~USBConnectionState()
{
    // The check must not use the driver any more, nor answer this object.
    if (m_attempt.phase == Attempt::Checking || m_attempt.phase == Attempt::Ending)
        m_attempt.updater->cancelCheck();
}

QVector<DevicePtr> USBConnectionState::enumerateDevices(bool requirePrefix)
{
    return USBFtdiDevice::enumerate(requirePrefix);
}

void USBConnectionState::setTraits(const DeviceITraitsPtr& traits)
{
    m_traits = traits;
}

void USBConnectionState::setUpdater(const DeviceIUpdaterPtr& updater)
{
    m_updater = updater;
}

void USBConnectionState::setRestRequest(const RestRequest& request)
{
    m_restRequest = request;
}

void USBConnectionState::setStreamPayloadLimit(const StreamPayloadLimit& limit)
{
    m_streamPayloadLimit = limit;
}

void USBConnectionState::startPolling()
{
    connect(&m_timer, &QTimer::timeout, this, &USBConnectionState::onTimeout, Qt::UniqueConnection);
    m_timer.start(PollIntervalMs);
}

QVector<DevicePtr> USBConnectionState::availableDevices() const
{
    return m_devices;
}

void USBConnectionState::onTimeout()
{
    if (!m_traits)
        return;

    refreshAvailableDevices();

    if (isConnecting() && m_attempt.opened) {
        // The attempt's instrument vanished: the attempt fails; nothing was announced. (A
        // firmware update may have closed the driver for a moment: nothing to look at then.)
        if (m_driver.device()) {
            const DeviceSocketStatus status = m_driver.socketStatus();
            if (status.state == DeviceSocketStatus::StateRead)
                return;
            // What the status query says of a pulled cable depends on who noticed first (the
            // protocol's worker closes a broken link): the enumeration just made tells.
            if (!containsEqual(m_devices, *m_attempt.device))
                endAttempt(DeviceResult::error(QStringLiteral("Device not found")));
            else
                endAttempt(statusFailure(status));
        }
        return;
    }
    if (m_driver.device() && m_driver.socketStatus().state != DeviceSocketStatus::StateRead) {
        m_driver.close();
        emit connectionStatusChanged();
    }
}

void USBConnectionState::refreshAvailableDevices()
{
    if (!m_traits)
        return;

    QVector<DevicePtr> found;
    const QVector<DevicePtr> enumerated = enumerateDevices(true);
    for (const DevicePtr& device : enumerated) {
        if (!device || !device->hasSerialPrefix())
            continue;
        if (m_traits->isSupported(device->serialNumberInfo()) != 0)
            continue;
        found.append(device);
    }

    bool changed = found.count() != m_devices.count();
    for (int i = 0; !changed && i < found.count(); ++i)
        changed = !containsUnmoved(m_devices, *found[i]);
    if (changed) {
        m_devices = found;
        emit availableDevicesChanged();
    }
}

QString USBConnectionState::cancelledMessage()
{
    return QStringLiteral("The connection to the device was cancelled.");
}

bool USBConnectionState::isCancelled(const DeviceResult& result)
{
    return result.kind() == DeviceResult::Error && result.message() == cancelledMessage();
}

bool USBConnectionState::isFailure(const DeviceResult& result)
{
    return !result.isOk() && !result.isWarning();
}

DeviceResult USBConnectionState::statusFailure(const DeviceSocketStatus& status)
{
    if (status.state == DeviceSocketStatus::StateQueryFailed)
        return DeviceResult::error(status.message);
    return DeviceResult::error(QStringLiteral("Device not open"));
}

void USBConnectionState::closeConnection()
{
    if (m_driver.device()) {
        m_driver.close();
        emit connectionStatusChanged();
    }
}

DeviceResult USBConnectionState::openDevice(const DevicePtr& device, int baudRate)
{
    DeviceResult result = m_driver.open(device, baudRate);
    if (!result.isOk())
        return result;

    // An instrument whose status cannot be read right after opening is not usable: report it
    // as a failed connection instead of a silent success.
    const DeviceSocketStatus status = m_driver.socketStatus();
    if (status.state != DeviceSocketStatus::StateRead) {
        m_driver.close();
        if (status.state == DeviceSocketStatus::StateQueryFailed)
            return DeviceResult::error(QStringLiteral("Unable to read the device status: %1").arg(status.message));
        return statusFailure(status);
    }
    return DeviceResult();
}

void USBConnectionState::announce(const DevicePtr& device)
{
    m_productId = device->productId();
    m_firmwareVersion = device->firmwareVersion();
    emit connectionStatusChanged();
}

void USBConnectionState::startConnecting(DevicePtr device, int baudRate, int settleMs)
{
    const bool ended = endAttempt(DeviceResult::error(cancelledMessage()));
    // A start that waited for the attempt gives way to this one.
    dropNext();
    if (!ended) {
        // The attempt's check cannot stop now: this start follows once it has ended.
        m_next.pending = true;
        m_next.device = device;
        m_next.baudRate = baudRate;
        m_next.settleMs = settleMs;
        return;
    }
    beginAttempt(device, baudRate, settleMs);
}

void USBConnectionState::dropNext()
{
    if (!m_next.pending)
        return;
    m_next = PendingStart();
    emit connectFinished(DeviceResult::error(cancelledMessage()));
}

void USBConnectionState::beginAttempt(const DevicePtr& device, int baudRate, int settleMs)
{
    // A null device leaves the connection as it is.
    if (device) {
        closeConnection();
        if (isConnecting()) {
            // A slot of connectionStatusChanged() started an attempt of its own: it stands.
            emit connectFinished(DeviceResult::error(cancelledMessage()));
            return;
        }
    }

    // The attempt takes its phase from its first step (the device opened or not); nothing else
    // runs in between.
    m_attempt = Attempt();
    m_attempt.serial = ++m_attemptCount;
    m_attempt.device = device;

    if (!device) {
        deliverVerdict(DeviceResult::error(QStringLiteral("No device to connect to.")));
        return;
    }
    const DeviceResult opened = openDevice(device, baudRate);
    if (!opened.isOk()) {
        deliverVerdict(opened);
        return;
    }
    m_attempt.opened = true;
    m_attempt.settleMs = settleMs;
    m_driver.setLongestStreamPayload(m_streamPayloadLimit ? m_streamPayloadLimit(device->productId()) : 0, 0);

    // Nothing is read before the instrument is at rest: whatever it still runs is stopped, and
    // the line purged once it is quiet. The check's reads follow in the worker's order.
    const DeviceICommRequestPtr stop = m_restRequest ? m_restRequest(device->productId()) : DeviceICommRequestPtr();
    DeviceResult posted = stop ? m_driver.post(stop, nullptr, 0) : DeviceResult();
    const DeviceICommRequestPtr purge(new DevicePurgeRequest(RestQuietMs, RestCeilingMs));
    if (posted.isOk())
        posted = m_driver.post(purge, this, 0);
    if (!posted.isOk()) {
        deliverVerdict(posted);
        return;
    }
    m_attempt.rest = purge;
    m_attempt.phase = Attempt::Resting;
}

void USBConnectionState::customEvent(QEvent* event)
{
    if (int(event->type()) != int(DeviceRequestEvent::EventType)) {
        QObject::customEvent(event);
        return;
    }
    const auto* done = static_cast<DeviceRequestEvent*>(event);
    // The rest of an attempt that ended meanwhile is nobody's.
    if (m_attempt.phase != Attempt::Resting || !m_attempt.rest || done->request() != m_attempt.rest)
        return;
    m_attempt.rest.reset();
    if (!done->result().isOk()) {
        deliverVerdict(done->result());
        return;
    }
    startCheck();
}

void USBConnectionState::startCheck()
{
    const DevicePtr device = m_attempt.device;
    const int settleMs = m_attempt.settleMs;
    if (!m_updater) {
        deliverVerdict(DeviceResult());
        return;
    }

    m_attempt.updater = m_updater;
    m_attempt.phase = Attempt::Checking;
    const int serial = m_attempt.serial;
    const QPointer<USBConnectionState> self(this);
    m_updater->startCheck(device, &m_driver, m_traits, settleMs, [self, serial](const DeviceResult& result) {
        if (self)
            self->checkDone(serial, result);
    });
}

void USBConnectionState::checkDone(int serial, const DeviceResult& result)
{
    if (serial != m_attempt.serial)
        return;
    if (m_attempt.phase == Attempt::Checking)
        deliverVerdict(result);
    // An end asked while the check could not stop: the check's own error tells more, a success
    // does not stand.
    else if (m_attempt.phase == Attempt::Ending)
        deliverVerdict(isFailure(result) ? result : m_attempt.endResult);
}

void USBConnectionState::deliverVerdict(const DeviceResult& result)
{
    // Also when the answer came from within startConnecting (a device that does not open, a
    // check that answers at once): connectFinished() never comes before it returns.
    m_attempt.phase = Attempt::Concluding;
    m_attempt.verdict = result;
    m_verdictTimer.start(0);
}

void USBConnectionState::concludeAttempt()
{
    if (m_attempt.phase != Attempt::Concluding)
        return;
    const DeviceResult result = m_attempt.verdict;
    if (isFailure(result) && m_attempt.opened)
        m_driver.close();
    finishAttempt(result);

    // A start that waited for this attempt, unless a slot of connectFinished() started one.
    if (m_next.pending && !isConnecting()) {
        const PendingStart next = m_next;
        m_next = PendingStart();
        beginAttempt(next.device, next.baudRate, next.settleMs);
    }
}

bool USBConnectionState::endAttempt(const DeviceResult& result)
{
    if (m_attempt.phase == Attempt::Idle)
        return true;
    if (m_attempt.phase == Attempt::Checking || m_attempt.phase == Attempt::Ending) {
        if (!m_attempt.updater->cancelCheck()) {
            // The first end asked for stands.
            if (m_attempt.phase == Attempt::Checking) {
                m_attempt.phase = Attempt::Ending;
                m_attempt.endResult = result;
            }
            return false;
        }
    }
    if (m_attempt.opened)
        m_driver.close();
    finishAttempt(result);
    return true;
}

void USBConnectionState::finishAttempt(const DeviceResult& result)
{
    const DevicePtr device = m_attempt.device;
    const bool connected = m_attempt.opened && !isFailure(result);
    m_attempt = Attempt();
    m_verdictTimer.stop();
    if (connected)
        announce(device);
    emit connectFinished(result);
}

bool USBConnectionState::isConnecting() const
{
    return m_attempt.phase != Attempt::Idle;
}

void USBConnectionState::cancelConnecting()
{
    endAttempt(DeviceResult::error(cancelledMessage()));
    dropNext();
}

void USBConnectionState::disconnectDevice()
{
    if (isConnecting()) {
        const bool opened = m_attempt.opened;
        const bool ended = endAttempt(DeviceResult::error(cancelledMessage()));
        dropNext();
        // The attempt's device is the driver's: it went with the attempt, or stays with the
        // check that cannot stop until the attempt ends.
        if (!ended || opened)
            return;
    }
    if (!m_driver.device())
        return;
    m_driver.close();
    emit connectionStatusChanged();
}

bool USBConnectionState::isConnected() const
{
    return m_driver.device() && !(isConnecting() && m_attempt.opened);
}

DevicePtr USBConnectionState::device() const
{
    return isConnected() ? m_driver.device() : DevicePtr();
}

DeviceProductId USBConnectionState::productId() const
{
    return m_productId;
}

DeviceVersion USBConnectionState::firmwareVersion() const
{
    return m_firmwareVersion;
}
