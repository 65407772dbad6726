#pragma once

#include "device/DeviceResult.h"

#include <QObject>
#include <QTimer>

struct TarsilContext;

// Connects a plugged-in instrument by itself: 1000 ms after the device list changed (or a
// connection ended) while nothing is connected, the first instrument of the list is connected.
// The connection, its firmware check included, runs as events: the window goes on meanwhile, and
// a successful one is announced by the connection state (connectionStatusChanged).
class TarsilAutoConnect : public QObject
{
    Q_OBJECT

public:
    explicit TarsilAutoConnect(TarsilContext* context, QObject* parent = nullptr);

    // Arms a connection 1000 ms on when an instrument is plugged in and nothing is connected or
    // on its way; false when no instrument is plugged in.
    bool arm();
    // A connection is armed, or its attempt is on its way.
    bool isBusy() const;
    // Disarms, and ends an attempt on its way without a word (the window closes).
    void stop();

signals:
    // The armed connection begins.
    void attemptStarted();
    // The attempt failed: the instrument stays unconnected. unplugged: it is no longer plugged in.
    void attemptFailed(const DeviceResult& result, bool unplugged);

private:
    void connectNow();
    void onConnectFinished(const DeviceResult& result);

    TarsilContext* m_pContext;
    QTimer m_delay;
    bool m_attempting = false;
    bool m_stopped = false;
    QString m_serial;
};
