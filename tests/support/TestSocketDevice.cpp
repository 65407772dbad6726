/*
 * Passes each port operation on to the sockets the test handed in, one after another in list
 * order. Nothing is checked or collected on the way, so an empty list makes each operation do
 * nothing, while a null entry would be dereferenced.
 */
#include "TestSocketDevice.h"

TestSocketDevice::TestSocketDevice(const QString& serialNumber, const QVector<DeviceISocketPtr>& sockets)
    : m_sockets(sockets)
{
    setSerialNumber(serialNumber);
}

void TestSocketDevice::cyclePortAndClose()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->cyclePortAndClose();
}

void TestSocketDevice::purge()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->purge();
}

void TestSocketDevice::purgeSecondarySockets()
{
    // Starts from index 1, so bytes already waiting on the primary socket survive this purge.
    for (const DeviceISocketPtr& socket : secondarySockets())
        socket->purge();
}

void TestSocketDevice::close()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->close();
}

void TestSocketDevice::settleAndPurge()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->settleAndPurge();
}

void TestSocketDevice::prepareForHandshake()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->prepareForHandshake();
}

void TestSocketDevice::prepareForPackets()
{
    for (const DeviceISocketPtr& socket : m_sockets)
        socket->prepareForPackets();
}
