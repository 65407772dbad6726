#include "app/TarsilAutoConnect.h"

#include "app/TarsilContext.h"

namespace {

const int ConnectDelayMs = 1000;
const int BaudRate = 500000;
const int SettleMs = 500;

} // namespace

TarsilAutoConnect::TarsilAutoConnect(TarsilContext* context, QObject* parent) : QObject(parent), m_pContext(context)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(ConnectDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &TarsilAutoConnect::connectNow);
    connect(&context->connectionState, &USBConnectionState::connectFinished, this,
            &TarsilAutoConnect::onConnectFinished);
}

bool TarsilAutoConnect::arm()
{
    const USBConnectionState& connection = m_pContext->connectionState;
    if (m_stopped || connection.availableDevices().isEmpty())
        return false;
    if (!connection.isConnected() && !m_attempting && !connection.isConnecting())
        m_delay.start();
    return true;
}

bool TarsilAutoConnect::isBusy() const
{
    return m_delay.isActive() || m_attempting;
}

void TarsilAutoConnect::stop()
{
    m_stopped = true;
    m_delay.stop();
    if (m_attempting) {
        m_attempting = false;
        m_pContext->connectionState.cancelConnecting();
    }
}

void TarsilAutoConnect::connectNow()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected() || connection.isConnecting())
        return;
    const QVector<DevicePtr> devices = connection.availableDevices();
    if (devices.isEmpty())
        return;
    // Entering the bootloader for an update needs the unlock text on all but the Tarsil I; for
    // identities not named here the flag keeps its last value.
    const DeviceProductId id = devices.first()->productId();
    if (m_pContext->firmwareUpdater && id.variant == 1) {
        switch (id.productCode) {
        case 4: m_pContext->firmwareUpdater->setSendUnlockText(false); break;
        case 8:
        case 15:
        case 17:
        case 19: m_pContext->firmwareUpdater->setSendUnlockText(true); break;
        default: break;
        }
    }
    m_serial = devices.first()->serialNumber();
    m_attempting = true;
    emit attemptStarted();
    connection.startConnecting(devices.first(), BaudRate, SettleMs);
}

void TarsilAutoConnect::onConnectFinished(const DeviceResult& result)
{
    if (!m_attempting)
        return;
    m_attempting = false;
    // Made, or ended by a disconnection or another attempt: nothing to say.
    if (result.isOk() || result.isWarning() || USBConnectionState::isCancelled(result))
        return;
    // An instrument unplugged while it was being connected fails its reads: that is no refusal.
    USBConnectionState& connection = m_pContext->connectionState;
    connection.refreshAvailableDevices();
    bool unplugged = true;
    for (const DevicePtr& device : connection.availableDevices())
        unplugged = unplugged && !(device && device->serialNumber() == m_serial);
    emit attemptFailed(result, unplugged);
}
