#pragma once

#include "device/DeviceICommRequest.h"

#include <QMutex>

// Base of every family's request class: holds the request id, the reply, the result and the
// finished flag (the last two guarded by the request's own mutex, so the GUI thread can poll
// while a worker finishes the request). Family classes add the command byte and payload.
class DeviceDefaultCommRequest : public DeviceICommRequest
{
public:
    DeviceDefaultCommRequest();
    // Copies nothing of the source's base part: a new id, empty reply, not finished. A
    // derived class's clone copies its command and payload on top.
    DeviceDefaultCommRequest(const DeviceDefaultCommRequest& other);
    ~DeviceDefaultCommRequest() override;

    // The next request id of the process: 1, 2, 3, ... Safe from any thread; 0 is never an id.
    static int nextId();

    // Whether the packet protocol waits for the reply (awaitsReply); true at first. Set before
    // the request is posted.
    void setAwaitsReply(bool on) { m_awaitsReply = on; }
    bool awaitsReply() const override { return m_awaitsReply; }
    // Whether a failed link still writes it (outlivesLinkFailure); false at first. Set before
    // the request is posted.
    void setOutlivesLinkFailure(bool on) { m_outlivesLinkFailure = on; }
    bool outlivesLinkFailure() const override { return m_outlivesLinkFailure; }

    bool isType(int type) const override;
    void setReturnData(const QByteArray& data) override;
    QByteArray returnData() const override;
    bool hasCustomReply() const override;
    DeviceResult parseReply(const QByteArray& data) override;
    DeviceResult readReply(DeviceISocketPtr socket) override;
    int id() const override;
    void finish(const DeviceResult& result) override;
    bool isFinished() const override;
    DeviceResult result() const override;
    DeviceICommRequestPtr clone() const override;

private:
    DeviceDefaultCommRequest& operator=(const DeviceDefaultCommRequest&) = delete;

    mutable QMutex m_mutex;
    int m_id;
    QByteArray m_returnData;
    DeviceResult m_result;
    bool m_finished;
    bool m_awaitsReply = true;
    bool m_outlivesLinkFailure = false;
};
