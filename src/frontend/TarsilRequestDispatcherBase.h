#pragma once

#include "frontend/TarsilIScriptAction.h"

#include "device/DeviceDefaultCommRequest.h"
#include "device/DeviceICommRequest.h"
#include "device/DeviceProductId.h"
#include "device/DeviceResult.h"
#include "device/DeviceVersion.h"
#include "plot/PlotDataStream.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <initializer_list>

class DeviceDriver;
class QEvent;
class USBConnectionState;

// The common base of the family request dispatchers: the GUI-thread object through which a
// family's Document, panels, calibration dialog and script actions send requests to the
// connected instrument, and which turns the replies back into Document values.
//
// A request may name an owner (any object, only compared): while that owner waits for the
// reply to a command byte, a further request of the same owner with the same byte is dropped
// and answered with success. A request without owner is always sent. Replies come back to the
// dispatcher as DeviceRequestEvent; a family's customEvent passes each one through
// handleRequestEvent and decodes it when that returns true. A failed reply is not reported
// here (communication errors reach the user through the driver's error event); it is only noted
// for its owner, who may ask (takeFailure).
//
// Whoever waits for replies waits for the events below, never in a loop of its own: each reply
// (or failure, or time-out at the driver) is an event, after which requestAnswered and, once the
// owner waits for nothing more, ownerAnswered are sent. A request the driver dropped unanswered
// (its instrument closed) sends neither: waiters watch the connection as well.
//
// The run protocol (start, requestStop, finished) is left to the families; a family that runs
// or streams names its stop (stopRequest), which requestStop sends and the end of a connection
// posts (postLastStop), and names the command whose answer begins its run (awaitRunStart), so
// that the data stream takes no packet for the run before it (startTaken).
class TarsilRequestDispatcherBase : public QObject, public PlotDataStream::IUSBDispatcher
{
    Q_OBJECT

public:
    TarsilRequestDispatcherBase();
    ~TarsilRequestDispatcherBase() override;

    void setConnection(USBConnectionState* connection);
    USBConnectionState* connection() const { return m_pConnection; }

    // Posts the request to socket 0 of the connected instrument, with this dispatcher as the
    // receiver of the reply. Success without sending for a duplicate of a pending request of
    // the same owner; the driver's error "No device is open" without an instrument. A request
    // whose post fails leaves no bookkeeping, so the same request can be sent again later.
    DeviceResult sendRequest(const DeviceICommRequestPtr& request, const void* owner);

    // Settles the bookkeeping of a reply event. True for a reply to decode (success or
    // warning); false for any other event and for a failed reply.
    bool handleRequestEvent(QEvent* event);

    // Forgets which owners wait for which commands (after a new connection, so requests left
    // unanswered by an earlier instrument block nothing).
    void clearPendingRequests();

    // Whether owner waits for a reply to command; the owner a pending request was sent for
    // (null when it was sent without one or has been answered).
    bool isPending(const void* owner, char command) const;
    // Whether owner waits for a reply to any command.
    bool isPending(const void* owner) const;
    const void* ownerOf(int requestId) const;
    // Whether a reply to one of owner's requests failed (an error result, a time-out) since the
    // last call for that owner.
    bool takeFailure(const void* owner);
    // The command bytes of owner's requests whose replies failed since the last call for that
    // owner (takeFailure forgets them too).
    QSet<char> takeFailedCommands(const void* owner);
    // The command bytes owner waits for.
    QSet<char> pendingCommands(const void* owner) const;
    // The owner of the requests a supply's prepareForClose sends (its safe state), so that the
    // close can wait for their replies (ownerAnswered) with the window already gone. A link that
    // fails while they wait in its queue still writes them. Right after
    // prepareForClose, isPending(closeOwner()) tells whether anything is awaited at all (false
    // when no request could be posted, without an instrument); a connection that ends leaves
    // the requests unanswered, so whoever waits watches the connection too.
    const void* closeOwner() const { return &m_closeOwner; }
    // The window has closed: from now on only the requests of the close (owner closeOwner())
    // are sent; any other is refused with an error and never reaches the instrument, whoever
    // sends it (a panel's poll, a run, a preparation's read). A new connection ends it
    // (clearPendingRequests).
    void closeDown();
    bool isClosedDown() const { return m_closedDown; }
    // Stops waiting for owner's replies: owner waits for nothing any more, its requests still
    // queued at the driver are taken off the queue (never sent), and the replies to the others
    // that still come are not decoded, so that a late one cannot overwrite what was set since.
    // Its failures so far stay until taken.
    void abandon(const void* owner);

    // Posts the family's stop (stopRequest) as a connection ends, whatever the Document thinks
    // is running: written and never waited for (whatever the instrument answers is nobody's),
    // with receiver getting its DeviceRequestEvent once it was written (or failed). A link that
    // fails while it waits in the queue still writes it. The request posted; null when the
    // family has no stop or nothing could be posted. Sent without owner, also after closeDown.
    DeviceICommRequestPtr postLastStop(QObject* receiver);
    // The family's stop as a connection begins, to bring the instrument to rest whatever it was
    // left doing: written and never waited for. Null for a family that has no run to stop.
    boost::shared_ptr<DeviceDefaultCommRequest> restStop() const;
    // At the close, after the family's safe state (prepareForClose): the stop of what the
    // instrument runs or streams, as one of the close's requests (owner closeOwner()). Nothing
    // for a family without a stop.
    void sendStopAtClose();
    // Marks a request made for owner: one of the close's (owner closeOwner()) is owed to the
    // instrument whatever becomes of the link (outlivesLinkFailure). Every request sent with
    // closeOwner() is made through it. Returns request.
    boost::shared_ptr<DeviceDefaultCommRequest> closeRequest(const boost::shared_ptr<DeviceDefaultCommRequest>& request,
                                                             const void* owner) const;

    // Whether the instrument has taken the start of the run that start() began: the answer to
    // the command named with awaitRunStart has come with success (or no run start waits). The
    // replies come in the order the instrument sent them, among its stream packets: a packet
    // that comes before that answer was sent before the run began.
    bool startTaken() const override { return m_runStartCommand < 0; }

    // The identity and firmware version of the connected instrument, as stored on connect.
    DeviceProductId getDeviceType() const;
    DeviceVersion getFirmwareVersion() const;

protected:
    // Runs every action of the list with this dispatcher, in list order.
    void executeActions(const TarsilScriptActionList& actions);
    // Begins the requests of a run: what the dispatcher sent as its own owner before (the
    // post-stop list of the script's opening or of the last run, a square wave) no longer holds
    // back a request with the same command byte, answered or not, so that the run's pre-start
    // list goes out whole. The run's start commands, given here, are still sent once while one
    // is pending; within the run, its lists send a pending command byte once. A family's start
    // calls it first.
    void beginRun(std::initializer_list<int> startCommands);
    // The run that start() begins starts where the instrument answers command, the family's
    // start, sent with this dispatcher as owner (or still pending from an earlier run, whose
    // answer then begins it): until that answer has come with success, startTaken() is false.
    // A failed answer leaves it false: the instrument took no start, and whatever it sends is
    // not this run's. A family's start calls it before sending its start command.
    void awaitRunStart(int command);

    // The driver of the connection; null without a connection.
    DeviceDriver* driver() const;
    // Begins a close (a supply's prepareForClose calls it before sending its safe state with
    // closeOwner()): requests of an earlier close that are still pending are no longer waited
    // for, so that none of this close's requests is dropped as their duplicate, and
    // ownerAnswered(closeOwner()) comes once this close's replies are handled.
    void beginClose();

    // Sends requestAnswered and ownerAnswered after a reply event was handled (and decoded by
    // the family's customEvent).
    bool event(QEvent* event) override;

    // The request that asks the instrument to stop its run or stream (what requestStop sends),
    // made anew; null for a family that has no run to stop.
    virtual boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const;

    // Hands the request to the driver. Tests replace it to see what would be sent.
    virtual DeviceResult postRequest(const DeviceICommRequestPtr& request);

signals:
    // The reply to the request with this id was handled: decoded into the Document, or failed
    // (an error result or a time-out at the driver). Also for requests sent without owner.
    void requestAnswered(int requestId, bool failed);
    // owner's last awaited reply was handled: it waits for nothing more (abandon sends nothing).
    void ownerAnswered(const void* owner);

private:
    void forget(int requestId, const void* owner, char command);

    USBConnectionState* m_pConnection;
    QHash<int, const void*> m_requestOwners;
    QHash<const void*, QSet<char>> m_pendingCommands;
    QHash<const void*, QSet<char>> m_failedCommands;
    const char m_closeOwner = 0;
    // Requests whose owner stopped waiting: their replies are not decoded.
    QSet<int> m_abandonedRequests;
    bool m_closedDown = false;
    // The command whose answer begins the run that is starting; -1 when none is awaited.
    int m_runStartCommand = -1;
};
