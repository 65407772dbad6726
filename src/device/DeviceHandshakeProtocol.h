#pragma once

#include "device/DeviceProtocolWorker.h"

#include <QMutex>

// The byte-level protocol of the instruments' bootloaders. One exchange:
//   host: command byte; instrument: acknowledge;
//   host: payload (if any); instrument: second acknowledge (only after a payload);
//   instrument: reply of the request's fixed length (or what the request reads itself).
// Acknowledges are judged by the request's checkStatus. There is no framing, no request id and
// no stream: the socket is read only inside an exchange. Bytes found waiting before a command
// are stale: they are read and the exchange fails with "Unexpected received data.".
//
// The worker only looks at its queue: it sleeps until a request is posted (or it is stopped
// or detached). Socket use is serialised between the worker and synchronous exchanges. The
// object stops and joins its worker before it is destroyed.
class DeviceHandshakeProtocol : public DeviceProtocolWorker
{
public:
    // Stale bytes are read and thrown away in pieces of at most this size, well below the
    // largest read a socket takes at once.
    static const int DiscardChunkSize = 1024;

    DeviceHandshakeProtocol();
    ~DeviceHandshakeProtocol() override;

    void setPollInterval(int ms) override;
    void registerStreamReceiver(int streamId, QObject* receiver) override;
    void unregisterStreamReceiver(int streamId) override;
    void setErrorReceiver(QObject* receiver) override;
    void setRequestObserver(IRequestObserver* observer) override;
    void setStreamReader(IStreamReader* reader) override;
    DeviceResult exchange(const DeviceICommRequestPtr& request) override;

protected:
    void prepareSocket(const DeviceISocketPtr& socket) override;
    // Sleeps until there is work.
    bool betweenRequests() override;

private:
    void readAcknowledge(const DeviceISocketPtr& socket, const DeviceICommRequestPtr& request);

    // Held for the whole of every exchange, so the worker and a synchronous exchange never
    // interleave their bytes.
    QMutex m_ioMutex;
};
