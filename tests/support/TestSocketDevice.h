/*
 * Presents a plain list of sockets as a Device. The list order carries the meaning: index 0 is the
 * primary socket and the rest are secondary, while the configuration and identity calls touch no
 * socket.
 */
#pragma once

#include "device/Device.h"

#include <QVector>

// A device over sockets of the test's choosing (the first one primary), for tests of the
// layers above the USB devices.
class TestSocketDevice : public Device
{
public:
    TestSocketDevice(const QString& serialNumber, const QVector<DeviceISocketPtr>& sockets);

    void cyclePortAndClose() override;
    void purge() override;
    void purgeSecondarySockets() override;
    void close() override;
    QVector<DeviceISocketPtr> sockets() const override { return m_sockets; }
    // QVector::value() returns a null pointer for an index outside the list, where operator[]
    // would assert.
    DeviceISocketPtr socket(int index) const override { return m_sockets.value(index); }
    DeviceISocketPtr primarySocket() const override { return m_sockets.value(0); }
    // Empty when the list holds one socket or none.
    QVector<DeviceISocketPtr> secondarySockets() const override { return m_sockets.mid(1); }
    DeviceResult configureCbusOutputs() override { return DeviceResult(); }
    DeviceResult configureCbusCharger() override { return DeviceResult(); }
    void settleAndPurge() override;
    void prepareForHandshake() override;
    void prepareForPackets() override;
    DeviceResult programIdentity(const DeviceEepromIdentity&) override { return DeviceResult(); }

private:
    QVector<DeviceISocketPtr> m_sockets;
};
