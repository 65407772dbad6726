#include "device/USBConnectionState.h"

#include "device/DeviceHandshakeProtocol.h"
#include "device/DeviceITraits.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceSocketStatus.h"
#include "device/USBFtdiDevice.h"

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

} // namespace

USBConnectionState::USBConnectionState(int protocolKind)
{
    if (protocolKind == PacketProtocol)
        m_driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    else if (protocolKind == HandshakeProtocol)
        m_driver.setProtocol(DeviceIProtocolPtr(new DeviceHandshakeProtocol), 0);
}

USBConnectionState::~USBConnectionState() = default;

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
        changed = !containsEqual(m_devices, *found[i]);
    if (changed) {
        m_devices = found;
        emit availableDevicesChanged();
    }
}

DeviceResult USBConnectionState::connectDevice(DevicePtr device, int baudRate, int settleMs)
{
    // Nothing to open: leave the current connection as it is.
    if (!device)
        return DeviceResult::error(QStringLiteral("No device to connect to."));

    if (m_driver.device()) {
        m_driver.close();
        emit connectionStatusChanged();
    }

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
        return DeviceResult::error(QStringLiteral("Device not open"));
    }

    if (m_updater) {
        result = m_updater->checkAndUpdate(device, &m_driver, m_traits, settleMs);
        if (!result.isOk() && !result.isWarning()) {
            m_driver.close();
            return result;
        }
    }

    m_productId = device->productId();
    m_firmwareVersion = device->firmwareVersion();
    emit connectionStatusChanged();
    return DeviceResult();
}

void USBConnectionState::disconnectDevice()
{
    if (!m_driver.device())
        return;
    m_driver.close();
    emit connectionStatusChanged();
}

bool USBConnectionState::isConnected() const
{
    return bool(m_driver.device());
}

DevicePtr USBConnectionState::device() const
{
    return m_driver.device();
}

DeviceProductId USBConnectionState::productId() const
{
    return m_productId;
}

DeviceVersion USBConnectionState::firmwareVersion() const
{
    return m_firmwareVersion;
}
