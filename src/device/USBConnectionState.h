#pragma once

#include "device/Device.h"
#include "device/DeviceDriver.h"
#include "device/DeviceITraits.h"
#include "device/DeviceIUpdater.h"
#include "device/DeviceProductId.h"
#include "device/DeviceResult.h"
#include "device/DeviceVersion.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <boost/shared_ptr.hpp>

// The program's single view of which supported instruments are attached and which one is
// connected. Every 2000 ms it enumerates the bus and signals availableDevicesChanged() when
// the list of supported instruments changed (order alone is no change); the same poll notices
// a connected instrument that vanished, closes it and signals connectionStatusChanged().
// connectDevice opens an instrument through the driver and runs the firmware check.
// Everything runs in the GUI thread.
class USBConnectionState : public QObject
{
    Q_OBJECT

public:
    enum ProtocolKind { PacketProtocol = 0, HandshakeProtocol = 1 };

    // Installs the protocol of socket 0: 0 the packet protocol, 1 the handshake protocol,
    // any other value none.
    explicit USBConnectionState(int protocolKind = PacketProtocol);
    ~USBConnectionState() override;

    // The attached FTDI devices, one per physical chip; with requirePrefix only those whose
    // serial number begins with "ZK".
    static QVector<DevicePtr> enumerateDevices(bool requirePrefix);

    void setTraits(const DeviceITraitsPtr& traits);
    void setUpdater(const DeviceIUpdaterPtr& updater);
    void startPolling();

    QVector<DevicePtr> availableDevices() const;
    // Enumerates the bus now, as the poll does, and signals availableDevicesChanged() when the
    // list changed; the connection is left alone.
    void refreshAvailableDevices();
    DeviceResult connectDevice(DevicePtr device, int baudRate, int settleMs);
    void disconnectDevice();
    bool isConnected() const;
    DevicePtr device() const;
    DeviceProductId productId() const;
    DeviceVersion firmwareVersion() const;

    DeviceDriver* driver() { return &m_driver; }

signals:
    void connectionStatusChanged();
    void availableDevicesChanged();

public slots:
    void onTimeout();

private:
    DeviceDriver m_driver;
    QTimer m_timer;
    DeviceProductId m_productId;
    DeviceVersion m_firmwareVersion;
    QVector<DevicePtr> m_devices;
    DeviceIUpdaterPtr m_updater;
    DeviceITraitsPtr m_traits;
};
