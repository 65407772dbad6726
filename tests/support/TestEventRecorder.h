#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"

#include <QByteArray>
#include <QList>
#include <QObject>

// Receives the communication layer's events (1001 stream packet, 1002 finished request, 1003
// communication error) and records them in arrival order.
class TestEventRecorder : public QObject
{
public:
    struct Record
    {
        int type = 0;
        int streamId = 0;
        QByteArray data;
        DeviceICommRequestPtr request;
        DeviceResult result;
    };

    QList<Record> records;

    int count(int type) const;
    QList<Record> ofType(int type) const;
    void clear() { records.clear(); }

    // Delivers every event already posted in the calling thread, including those the protocols'
    // event relay passes on. Called once a worker has stopped, it shows that nothing more comes.
    static void flushPostedEvents();

protected:
    void customEvent(QEvent* event) override;
};
