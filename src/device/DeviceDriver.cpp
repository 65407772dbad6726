/*
 * Connects the sockets of one open device with the protocols installed per socket index and
 * forwards requests and stream registrations to the current one. Protocols are installed first
 * with setProtocol(); open() then opens the sockets and hands them over, and close() takes them
 * back. pushProtocol() and popProtocol() move a socket between protocols while the device stays
 * open. Whether a device is open is decided by m_device alone, which is set only once every socket
 * has opened.
 */
#include "device/DeviceDriver.h"

#include "device/Device.h"
#include "device/DeviceICommRequest.h"
#include "device/DeviceIProtocol.h"
#include "device/DeviceISocket.h"

#include <QList>
#include <QVector>

namespace {

// The current protocol is not on the stack itself. After A is installed and B and C are pushed,
// protocol is C and the stack holds A, B.
struct ProtocolEntry
{
    DeviceIProtocolPtr protocol;
    QList<DeviceIProtocolPtr> m_protocolStack;
};

} // namespace

struct DeviceDriver::Private
{
    DevicePtr m_device;
    QVector<ProtocolEntry> m_protocols;
};

DeviceDriver::DeviceDriver() : m_pPrivate(new Private)
{
    // Entry 0 belongs to the primary socket and must exist from the start, since open() reads it
    // without checking the count.
    m_pPrivate->m_protocols.resize(1);
}

DeviceDriver::~DeviceDriver()
{
    close();
    // Releasing the protocols stops and joins their workers (each protocol's destructor).
    m_pPrivate.reset();
}

// For callers that need an installed protocol; protocol() is the variant that tolerates a missing
// one. The reference holds only as long as something still owns the protocol.
DeviceIProtocol& DeviceDriver::current(int socketIndex) const
{
    Q_ASSERT_X(socketIndex >= 0 && socketIndex < m_pPrivate->m_protocols.count(), "DeviceDriver",
               "socketIndex < m_pPrivate->m_protocols.count()");
    const DeviceIProtocolPtr& protocol = m_pPrivate->m_protocols[socketIndex].protocol;
    Q_ASSERT_X(protocol, "DeviceDriver", "no protocol installed for this socket index");
    return *protocol;
}

// Attaches no socket. That happens in open(), so a protocol has to be installed before the device
// is opened.
void DeviceDriver::setProtocol(const DeviceIProtocolPtr& protocol, int socketIndex)
{
    Q_ASSERT(socketIndex >= 0);
    if (m_pPrivate->m_protocols.count() <= socketIndex)
        m_pPrivate->m_protocols.resize(socketIndex + 1);
    m_pPrivate->m_protocols[socketIndex].protocol = protocol;
}

DeviceIProtocolPtr DeviceDriver::protocol(int socketIndex) const
{
    if (socketIndex < 0 || socketIndex >= m_pPrivate->m_protocols.count())
        return DeviceIProtocolPtr();
    return m_pPrivate->m_protocols[socketIndex].protocol;
}

DeviceResult DeviceDriver::open(const DevicePtr& device, int baudRate)
{
    if (m_pPrivate->m_device)
        return DeviceResult::error(QStringLiteral("Another device is already open"));
    Q_ASSERT(device);

    DeviceISocketPtr primary = device->primarySocket();
    DeviceResult result = primary->open(baudRate);
    if (!result.isOk())
        return result;

    // Stops at the first secondary that fails; its error is the one returned.
    const auto secondaries = device->secondarySockets();
    for (const auto& socket : secondaries) {
        result = socket->open(baudRate);
        if (!result.isOk())
            break;
    }
    // All or nothing: every socket is closed again, including secondaries that were never reached,
    // and m_device stays null so that open() can be tried again.
    if (!result.isOk()) {
        primary->close();
        for (const auto& socket : secondaries)
            socket->close();
        return result;
    }

    m_pPrivate->m_device = device;
    QVector<ProtocolEntry>& entries = m_pPrivate->m_protocols;
    if (entries[0].protocol)
        entries[0].protocol->attach(primary);
    // Secondary i belongs to entry i + 1. With two secondaries but only entries 0 and 1, the
    // second one is open yet attached to no protocol.
    for (int i = 0; i < secondaries.count() && i + 1 < entries.count(); ++i) {
        if (entries[i + 1].protocol)
            entries[i + 1].protocol->attach(secondaries[i]);
    }
    return result;
}

void DeviceDriver::close()
{
    if (!m_pPrivate->m_device)
        return;
    // Only current protocols hold a socket, since pushProtocol() detached those below. The queue
    // is emptied first, so that no waiting request is left for a protocol without a socket.
    for (ProtocolEntry& entry : m_pPrivate->m_protocols) {
        if (!entry.protocol)
            continue;
        entry.protocol->clearQueue();
        entry.protocol->attach(DeviceISocketPtr());
    }
    // The local pointer keeps the device alive through its close(), while the driver already
    // reports that none is open.
    DevicePtr device = m_pPrivate->m_device;
    m_pPrivate->m_device.reset();
    device->close();
}

DevicePtr DeviceDriver::device() const
{
    return m_pPrivate->m_device;
}

DeviceSocketStatus DeviceDriver::socketStatus() const
{
    if (!m_pPrivate->m_device)
        return DeviceSocketStatus();
    return m_pPrivate->m_device->primarySocket()->status();
}

void DeviceDriver::purge()
{
    if (m_pPrivate->m_device)
        m_pPrivate->m_device->purge();
}

bool DeviceDriver::resumeFailedLink(int socketIndex)
{
    const DeviceIProtocolPtr protocol = this->protocol(socketIndex);
    return m_pPrivate->m_device && protocol && protocol->resumeFailedLink();
}

void DeviceDriver::setLongestStreamPayload(int bytes, int socketIndex)
{
    const DeviceIProtocolPtr protocol = this->protocol(socketIndex);
    if (protocol)
        protocol->setLongestStreamPayload(bytes);
}

// Without a device this is true, which also lets waitIdle() return at once. Protocols waiting on a
// stack are not asked.
bool DeviceDriver::isIdle() const
{
    if (!m_pPrivate->m_device)
        return true;
    for (const ProtocolEntry& entry : m_pPrivate->m_protocols) {
        if (entry.protocol && !entry.protocol->isIdle())
            return false;
    }
    return true;
}

void DeviceDriver::waitIdle() const
{
    // Each protocol blocks until its queue is empty; another round only when one of them got
    // work meanwhile.
    while (!isIdle()) {
        for (const ProtocolEntry& entry : m_pPrivate->m_protocols) {
            if (entry.protocol)
                entry.protocol->waitIdle();
        }
    }
}

DeviceResult DeviceDriver::exchange(const DeviceICommRequestPtr& request, int socketIndex)
{
    // The protocol is looked up before the device is checked, so one must be installed even when
    // no device is open.
    DeviceIProtocol& protocol = current(socketIndex);
    if (!m_pPrivate->m_device)
        return DeviceResult::error(QStringLiteral("No device is open"));
    return protocol.exchange(request);
}

DeviceResult DeviceDriver::post(const DeviceICommRequestPtr& request, QObject* receiver,
                                int socketIndex)
{
    DeviceIProtocol& protocol = current(socketIndex);
    if (!m_pPrivate->m_device)
        return DeviceResult::error(QStringLiteral("No device is open"));
    // Success means only that the request was handed to the protocol, not that it has been carried
    // out.
    protocol.post(request, receiver);
    return DeviceResult();
}

void DeviceDriver::pushProtocol(const DeviceIProtocolPtr& protocol, int socketIndex)
{
    Q_ASSERT(protocol);
    DeviceIProtocol& old = current(socketIndex);
    ProtocolEntry& entry = m_pPrivate->m_protocols[socketIndex];
    // The running state and the socket are read before the detaching below, because the new
    // protocol takes over both. waitIdle() lets requests already queued finish on the old protocol
    // first.
    const bool wasRunning = old.isRunning();
    DeviceISocketPtr socket = old.socket();
    old.waitIdle();
    old.attach(DeviceISocketPtr());
    protocol->attach(socket);
    if (wasRunning)
        protocol->start();
    // The old protocol goes onto the stack before its entry is overwritten; otherwise its last
    // owner could vanish here.
    entry.m_protocolStack.append(entry.protocol);
    entry.protocol = protocol;
}

// Reverses pushProtocol(): the socket goes back to the protocol pushed aside last, which is
// started only if the one on top was running.
void DeviceDriver::popProtocol(int socketIndex)
{
    DeviceIProtocol& top = current(socketIndex);
    ProtocolEntry& entry = m_pPrivate->m_protocols[socketIndex];
    Q_ASSERT_X(!entry.m_protocolStack.isEmpty(), "DeviceDriver::popProtocol",
               "!m_pPrivate->m_protocols[socketIndex].m_protocolStack.isEmpty()");
    if (entry.m_protocolStack.isEmpty())
        return;
    const bool wasRunning = top.isRunning();
    DeviceISocketPtr socket = top.socket();
    top.waitIdle();
    top.attach(DeviceISocketPtr());
    DeviceIProtocolPtr below = entry.m_protocolStack.takeLast();
    below->attach(socket);
    if (wasRunning)
        below->start();
    // Keeps the old top alive until the entry names its successor; the reference top must not be
    // used after the reset.
    DeviceIProtocolPtr popped = entry.protocol;
    entry.protocol = below;
    popped.reset(); // the driver's share; the protocol's destructor joins its worker
}

void DeviceDriver::setErrorReceiver(QObject* receiver, int socketIndex)
{
    current(socketIndex).setErrorReceiver(receiver);
}

void DeviceDriver::registerStreamReceiver(int streamId, QObject* receiver, int socketIndex)
{
    current(socketIndex).registerStreamReceiver(streamId, receiver);
}

void DeviceDriver::unregisterStreamReceiver(int streamId, int socketIndex)
{
    current(socketIndex).unregisterStreamReceiver(streamId);
}
