#pragma once

#include "device/DeviceEventRelay.h"
#include "device/DeviceIProtocol.h"

#include <QList>
#include <QMutex>
#include <QThread>

// The byte-level protocol of the instruments' bootloaders. One exchange:
//   host: command byte; instrument: acknowledge;
//   host: payload (if any); instrument: second acknowledge (only after a payload);
//   instrument: reply of the request's fixed length (or what the request reads itself).
// Acknowledges are judged by the request's checkStatus. There is no framing, no request id and
// no stream: the socket is read only inside an exchange. Bytes found waiting before a command
// are stale: they are read and the exchange fails with "Unexpected received data.".
//
// The worker only looks at its queue, every 2 ms. Socket use is serialised between the
// worker and synchronous exchanges. The object stops and joins its worker before it is
// destroyed.
class DeviceHandshakeProtocol : public QThread, public DeviceIProtocol
{
public:
    // Stale bytes are read and thrown away in pieces of at most this size, well below the
    // largest read a socket takes at once.
    static const int DiscardChunkSize = 1024;

    DeviceHandshakeProtocol();
    ~DeviceHandshakeProtocol() override;

    void setPollInterval(int ms) override;
    bool isRunning() const override;
    void registerStreamReceiver(int streamId, QObject* receiver) override;
    void unregisterStreamReceiver(int streamId) override;
    void setErrorReceiver(QObject* receiver) override;
    void setRequestObserver(IRequestObserver* observer) override;
    void setStreamReader(IStreamReader* reader) override;
    void start() override;
    bool stop() override;
    DeviceISocketPtr socket() override;
    DeviceResult exchange(const DeviceICommRequestPtr& request) override;
    void post(const DeviceICommRequestPtr& request, QObject* receiver) override;
    void clearQueue() override;
    bool isIdle() override;
    void waitIdle() override;
    void attach(const DeviceISocketPtr& socket) override;

protected:
    void run() override;

private:
    void readAcknowledge(const DeviceISocketPtr& socket, const DeviceICommRequestPtr& request);

    mutable QMutex m_mutex;
    bool m_stop;
    DeviceISocketPtr m_socket;
    DeviceISocketPtr m_attachedSocket;
    QList<QueueEntry> m_queue; // new entries at the front, the worker takes the back

    // Held for the whole of every exchange, so the worker and a synchronous exchange never
    // interleave their bytes.
    QMutex m_ioMutex;

    // Deleted later, in its own thread, so that events the worker handed it before the
    // protocol went away still reach their receivers.
    DeviceEventRelay* m_relay;
};
