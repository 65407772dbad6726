#pragma once

#include <QString>

// The status of one socket: whether it could be read and, if so, its queue sizes.
class DeviceSocketStatus
{
public:
    enum State {
        StateRead = 0,       // the status was read; the queue counts are valid
        StateNotOpen = 1,    // the socket is not open
        StateQueryFailed = 2 // the status query failed; message holds the driver's text
    };

    DeviceSocketStatus() : state(StateNotOpen), rxQueueBytes(0), txQueueBytes(0) {}
    DeviceSocketStatus(int state, int rxQueueBytes, int txQueueBytes,
                       const QString& message = QString())
        : state(state), rxQueueBytes(rxQueueBytes), txQueueBytes(txQueueBytes), message(message)
    {
    }

    int state;
    int rxQueueBytes;
    int txQueueBytes;
    QString message;
};
