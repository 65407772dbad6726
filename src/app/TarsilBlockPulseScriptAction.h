#pragma once

#include "app/TarsilBlockPulseSettings.h"

#include "frontend/TarsilIScriptAction.h"

#include "device/DeviceICommRequest.h"
#include "device/DeviceProductId.h"

#include <QList>
#include <QObject>
#include <QTimer>

class USBConnectionState;

// A script action that drives a digital output with a square wave: each run sends the second
// request list (output off) and starts a repeating timer; every timeout sends the other list.
// The lists are prepared templates; every send posts clones with the dispatcher as owner.
//
// The action remembers which instrument it was run for. When that instrument is disconnected
// or replaced (another family may be connected to the same connection state), the timer stops
// at its next timeout without sending, so no request ever reaches a different instrument; the
// next run restarts the cycle.
class TarsilBlockPulseScriptAction : public QObject, public TarsilIScriptAction
{
    Q_OBJECT
public:
    typedef QList<DeviceICommRequestPtr> RequestList;

    TarsilBlockPulseScriptAction(const TarsilBlockPulseSettings& settings, const RequestList& first,
                                 const RequestList& second);
    ~TarsilBlockPulseScriptAction() override;

    void execute(TarsilRequestDispatcherBase* dispatcher) override;

    int interval() const { return m_timer.interval(); }
    bool isRunning() const { return m_timer.isActive(); }
    const RequestList& firstRequests() const { return m_first; }
    const RequestList& secondRequests() const { return m_second; }

private slots:
    void toggle();

private:
    void send(const RequestList& list);
    bool sameInstrument() const;

    TarsilBlockPulseSettings m_settings;
    TarsilRequestDispatcherBase* m_dispatcher;
    RequestList m_first;
    RequestList m_second;
    QTimer m_timer;
    bool m_phase;
    // The instrument the last run was for: whether it was connected, and its identity.
    bool m_wasConnected;
    DeviceProductId m_productId;
};
