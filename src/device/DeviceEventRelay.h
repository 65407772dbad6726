#pragma once

#include <QObject>
#include <QPointer>

class QEvent;

// Hands events made in a protocol worker to their receivers without ever touching a
// receiver that is being destroyed.
//
// A worker cannot safely post to a QObject that lives in another thread: the receiver may be
// deleted between the worker's check of its guarded pointer and the post. The worker
// therefore posts to the relay, which lives in the receivers' thread (the thread that made the
// protocol); there the guarded pointer is checked again and the event is posted on to the
// receiver, or dropped when the receiver is gone. Events keep their order.
class DeviceEventRelay : public QObject
{
public:
    DeviceEventRelay();
    ~DeviceEventRelay() override;

    // Callable from any thread. Takes ownership of the event.
    void deliver(const QPointer<QObject>& receiver, QEvent* event);
    // Called by the owner instead of deleting the relay once no worker delivers any more: the
    // relay goes when the events already handed to it have been passed on.
    void release();

protected:
    void customEvent(QEvent* event) override;
};
