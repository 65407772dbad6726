/*
 * Copies the payload of three communication event types into plain records as Qt delivers them, so
 * a test can count or filter them by type after the events themselves are gone.
 */
#include "TestEventRecorder.h"

#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DeviceRequestEvent.h"

#include <QCoreApplication>

void TestEventRecorder::flushPostedEvents()
{
    // A worker's event takes two posts: to the relay, then on to its receiver.
    for (int i = 0; i < 2; ++i)
        QCoreApplication::sendPostedEvents();
}

int TestEventRecorder::count(int type) const
{
    int n = 0;
    for (const Record& record : records)
        n += record.type == type ? 1 : 0;
    return n;
}

QList<TestEventRecorder::Record> TestEventRecorder::ofType(int type) const
{
    QList<Record> list;
    for (const Record& record : records) {
        if (record.type == type)
            list.append(record);
    }
    return list;
}

void TestEventRecorder::customEvent(QEvent* event)
{
    // Fields that an event type does not carry keep their defaults: a packet error's record has
    // streamId 0 and empty data.
    Record record;
    record.type = int(event->type());
    switch (record.type) {
    case DevicePacketStreamEvent::EventType: {
        auto* e = static_cast<DevicePacketStreamEvent*>(event);
        record.streamId = e->streamId();
        record.data = e->data();
        record.result = e->result();
        break;
    }
    case DeviceRequestEvent::EventType: {
        auto* e = static_cast<DeviceRequestEvent*>(event);
        record.request = e->request();
        record.result = e->result();
        break;
    }
    case DevicePacketErrorEvent::EventType:
        record.result = static_cast<DevicePacketErrorEvent*>(event)->result();
        break;
    default:
        // Other types go to the base class and return before the append, so records holds nothing
        // but the three types handled above.
        QObject::customEvent(event);
        return;
    }
    event->accept();
    records.append(record);
}
