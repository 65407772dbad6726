#pragma once

#include "device/Device.h"
#include "device/DeviceICommRequest.h"
#include "device/DeviceIProtocol.h"
#include "device/DeviceResult.h"
#include "device/DeviceSocketStatus.h"

#include <QObject>

#include <memory>

// The one object through which the program talks to the connected instrument. It holds the
// open device and, per socket index, a stack of protocols: the protocol on top is current and
// owns the socket of that index, the ones below wait until it is popped. Used from the GUI
// thread only.
class DeviceDriver : public QObject
{
public:
    DeviceDriver();
    ~DeviceDriver() override;

    // Makes the protocol current for the socket index, adding empty entries up to it.
    void setProtocol(const DeviceIProtocolPtr& protocol, int socketIndex);
    // The current protocol of a socket index; null when none is installed.
    DeviceIProtocolPtr protocol(int socketIndex) const;

    DeviceResult open(const DevicePtr& device, int baudRate);
    void close();
    DevicePtr device() const;
    DeviceSocketStatus socketStatus() const;
    // Purges the open device's sockets at once, whatever a protocol worker is reading: for the
    // synchronous paths (a firmware update, the bootloader's own commands). While a worker may
    // be reading a stream, post a DevicePurgeRequest instead, which never cuts a packet.
    void purge();

    // The link of the socket index failed (its stream broke): it is taken up again, read anew
    // from the next purge on (DeviceIProtocol::resumeFailedLink). False when it had not failed.
    bool resumeFailedLink(int socketIndex);
    // The longest payload of the stream packets of the instrument on the socket index, for its
    // protocol (DeviceIProtocol::setLongestStreamPayload).
    void setLongestStreamPayload(int bytes, int socketIndex);

    bool isIdle() const;
    // Blocks, without spinning, until every protocol's queue is empty (or its worker ended).
    void waitIdle() const;

    DeviceResult exchange(const DeviceICommRequestPtr& request, int socketIndex);
    DeviceResult post(const DeviceICommRequestPtr& request, QObject* receiver,
                      int socketIndex);

    void pushProtocol(const DeviceIProtocolPtr& protocol, int socketIndex);
    void popProtocol(int socketIndex);

    void setErrorReceiver(QObject* receiver, int socketIndex);
    void registerStreamReceiver(int streamId, QObject* receiver, int socketIndex);
    void unregisterStreamReceiver(int streamId, int socketIndex);

private:
    struct Private;
    std::unique_ptr<Private> m_pPrivate;

    DeviceIProtocol& current(int socketIndex) const;
};
