#pragma once

#include "device/Device.h"
#include "device/DeviceDriver.h"
#include "device/DeviceITraits.h"
#include "device/DeviceIUpdater.h"
#include "device/DeviceProductId.h"
#include "device/DeviceResult.h"
#include "device/DeviceSocketStatus.h"
#include "device/DeviceVersion.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

#include <boost/shared_ptr.hpp>

// The program's single view of which supported instruments are attached and which one is
// connected. Every 2000 ms it enumerates the bus and signals availableDevicesChanged() when
// the list of supported instruments changed (order alone is no change; an instrument plugged in
// again between two polls is a change: it has another location on the bus); the same poll notices
// a connected instrument that vanished, closes it and signals connectionStatusChanged().
// Everything runs in the GUI thread.
//
// Connecting (startConnecting) opens an instrument through the driver, brings it to rest and
// runs the firmware check (the updater) before the connection is announced with
// connectionStatusChanged(). Brought to rest: before anything is read, the instrument is sent
// the stop of what its family runs or streams (setRestRequest: from its identity; a run that an
// earlier connection left going, whoever started it), and what it sends is dropped until the
// line was quiet for RestQuietMs (RestCeilingMs at most: an instrument that ignores its stop
// is read through), then the buffers are purged. A connection so begins on a quiet
// instrument: a run started on it records nothing of an earlier one. It
// returns at once; the attempt goes on from events (the check's replies and time-outs) and
// ends with connectFinished(result), exactly once per startConnecting: after
// connectionStatusChanged() when the connection was made, without it when not. While an
// attempt is on its way (isConnecting()), the instrument is open in the driver but not
// connected: isConnected() is false and device() empty. cancelConnecting(), disconnectDevice(),
// another startConnecting() (cancelledMessage()), and the poll finding the instrument's link
// gone ("Device not found" when it left the bus, else what its status says) end it with a
// failure; the device is closed again. A check past its reading part (a question to the user,
// a firmware update) cannot be stopped: the attempt then ends, with the same failure, once the
// check has returned (with the check's own error when it failed), and isConnecting() stays
// true until then.
class USBConnectionState : public QObject
{
    Q_OBJECT

public:
    enum ProtocolKind { PacketProtocol = 0, HandshakeProtocol = 1 };
    // The stop of what an instrument of this identity runs or streams, sent as a connection
    // begins and never waited for; null for one that has none.
    typedef std::function<DeviceICommRequestPtr(const DeviceProductId&)> RestRequest;
    // The longest payload the stream packets of an instrument of this identity have, as its
    // family reads them (0: as long as their format allows); the packet protocol's search
    // after a purge goes by it.
    typedef std::function<int(const DeviceProductId&)> StreamPayloadLimit;
    // How long the line must be quiet after that stop before it is purged and read, and how
    // long that is waited for at most.
    static const int RestQuietMs = 100;
    static const int RestCeilingMs = 1500;

    // Installs the protocol of socket 0: 0 the packet protocol, 1 the handshake protocol,
    // any other value none.
    explicit USBConnectionState(int protocolKind = PacketProtocol);
    ~USBConnectionState() override;

    // The attached FTDI devices, one per physical chip; with requirePrefix only those whose
    // serial number begins with "ZK".
    static QVector<DevicePtr> enumerateDevices(bool requirePrefix);

    // The message of the failure that ends an attempt stopped by cancelConnecting(),
    // disconnectDevice() or another start, and a test for it.
    static QString cancelledMessage();
    static bool isCancelled(const DeviceResult& result);

    void setTraits(const DeviceITraitsPtr& traits);
    void setUpdater(const DeviceIUpdaterPtr& updater);
    void setRestRequest(const RestRequest& request);
    void setStreamPayloadLimit(const StreamPayloadLimit& limit);
    void startPolling();

    QVector<DevicePtr> availableDevices() const;
    // Enumerates the bus now, as the poll does, and signals availableDevicesChanged() when the
    // list changed; the connection is left alone.
    void refreshAvailableDevices();

    // Closes the connection (announcing it), opens the device, checks its status and starts the
    // updater's check (startCheck) when there is an updater; returns at once, and connectFinished() tells the outcome,
    // never before this returns (an attempt on its way is ended first, and its own
    // connectFinished() comes from within this call). connectFinished() carries Success, the
    // check's Warning (the connection is made and announced) or the failure. A null device ends
    // the attempt with "No device to connect to." and leaves the connection as it is. When the
    // attempt on its way cannot stop now, this start waits for its end (and gives way,
    // cancelled, to a later start, cancelConnecting() or disconnectDevice()).
    void startConnecting(DevicePtr device, int baudRate, int settleMs);
    bool isConnecting() const;
    // Ends the attempt on its way with cancelledMessage() (nothing when none is on its way).
    void cancelConnecting();

    // Ends an attempt on its way as cancelConnecting() does, and closes the connection
    // (announcing it).
    void disconnectDevice();
    // An instrument is connected: open, and announced.
    bool isConnected() const;
    // The connected instrument; empty when none is (also during an attempt).
    DevicePtr device() const;
    DeviceProductId productId() const;
    DeviceVersion firmwareVersion() const;

    DeviceDriver* driver() { return &m_driver; }

signals:
    void connectionStatusChanged();
    void availableDevicesChanged();
    // The end of a startConnecting attempt; see startConnecting.
    void connectFinished(const DeviceResult& result);

public slots:
    void onTimeout();

protected:
    // The DeviceRequestEvent of the rest's purge: the instrument is quiet.
    void customEvent(QEvent* event) override;

private:
    // The attempt on its way, in exactly one phase.
    struct Attempt
    {
        enum Phase {
            Idle,      // none on its way
            Resting,   // the instrument is brought to rest (its stop, the quiet line's purge)
            Checking,  // the updater's check runs (startCheck called, done not yet)
            Ending,    // an end was asked while the check could not stop: it ends when the
                       // check has answered
            Concluding // the outcome (verdict) waits for the next turn of the event loop
        };
        Phase phase = Idle;
        int serial = 0; // tells the answer of this attempt's check from a late one
        DevicePtr device;
        bool opened = false;       // the device is open in the driver for this attempt
        DeviceIUpdaterPtr updater; // Checking, Ending: whose check runs
        DeviceICommRequestPtr rest; // Resting: the purge whose event ends it
        int settleMs = 0;
        DeviceResult endResult;    // Ending: the failure the end asked for
        DeviceResult verdict;      // Concluding: the outcome
    };
    // A start made while the attempt on its way could not stop (Ending): it begins once that
    // attempt has ended.
    struct PendingStart
    {
        bool pending = false;
        DevicePtr device;
        int baudRate = 0;
        int settleMs = 0;
    };

    // Closes the connection, announcing it.
    void closeConnection();
    // Opens the device and checks its link status; on failure the device is closed again.
    DeviceResult openDevice(const DevicePtr& device, int baudRate);
    // Records the identity and announces the connection.
    void announce(const DevicePtr& device);
    static bool isFailure(const DeviceResult& result);
    static DeviceResult statusFailure(const DeviceSocketStatus& status);

    void beginAttempt(const DevicePtr& device, int baudRate, int settleMs);
    // Resting is over: the firmware check starts (or the attempt ends without an updater).
    void startCheck();
    void checkDone(int serial, const DeviceResult& result);
    // The outcome of the attempt (Concluding), taken on the next turn of the event loop.
    void deliverVerdict(const DeviceResult& result);
    void concludeAttempt();
    // Ends the attempt with result, closing its device. False when the check cannot stop now:
    // the attempt then ends when the check has returned.
    bool endAttempt(const DeviceResult& result);
    // Announces the connection when the attempt made it, and signals the attempt's end.
    void finishAttempt(const DeviceResult& result);
    // A start that waited for an attempt that could not stop ends, cancelled, unbegun.
    void dropNext();

    DeviceDriver m_driver;
    QTimer m_timer;
    DeviceProductId m_productId;
    DeviceVersion m_firmwareVersion;
    QVector<DevicePtr> m_devices;
    DeviceIUpdaterPtr m_updater;
    DeviceITraitsPtr m_traits;
    RestRequest m_restRequest;
    StreamPayloadLimit m_streamPayloadLimit;

    Attempt m_attempt;
    int m_attemptCount = 0;
    PendingStart m_next;
    QTimer m_verdictTimer;
};
