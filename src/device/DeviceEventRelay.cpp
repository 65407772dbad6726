/*
 * Packs each event with its guarded receiver into a carrier event posted to the relay itself, so
 * that customEvent makes the second check and the final post in the relay's own thread. The
 * carrier owns the inner event until then.
 */
#include "device/DeviceEventRelay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {

const QEvent::Type relayEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class RelayEvent : public QEvent
{
public:
    RelayEvent(const QPointer<QObject>& receiver, QEvent* event)
        : QEvent(relayEventType), receiver(receiver), event(event)
    {
    }
    // Frees an event that was never passed on; after a handover the pointer is null.
    ~RelayEvent() override { delete event; }

    QPointer<QObject> receiver;
    QEvent* event;
};

} // namespace

DeviceEventRelay::DeviceEventRelay() = default;

DeviceEventRelay::~DeviceEventRelay() = default;

void DeviceEventRelay::deliver(const QPointer<QObject>& receiver, QEvent* event)
{
    if (receiver.isNull()) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(this, new RelayEvent(receiver, event));
}

void DeviceEventRelay::release()
{
    // Without an application object no event loop would carry out the deferred delete.
    if (QCoreApplication::instance())
        deleteLater(); // after the relay events posted before it
    else
        delete this;
}

void DeviceEventRelay::customEvent(QEvent* event)
{
    if (event->type() != relayEventType) {
        QObject::customEvent(event);
        return;
    }
    RelayEvent* relay = static_cast<RelayEvent*>(event);
    QObject* receiver = relay->receiver.data();
    if (!receiver)
        return; // the receiver is gone: the event is dropped with the relay event
    QEvent* inner = relay->event;
    // Cleared first because postEvent takes ownership: the carrier's destructor would otherwise
    // delete the event again.
    relay->event = nullptr;
    QCoreApplication::postEvent(receiver, inner);
}
