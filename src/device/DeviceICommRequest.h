#pragma once

#include "device/DeviceISocket.h"
#include "device/DeviceResult.h"

#include <QByteArray>
#include <boost/shared_ptr.hpp>

class DeviceICommRequest;
typedef boost::shared_ptr<DeviceICommRequest> DeviceICommRequestPtr;

// One instruction for an instrument, carried by a protocol without knowing the instrument
// family: a command code with its payload, the reply length, the rule that turns the status
// byte into a result and, once carried out, the reply and the final result.
//
// Order within one exchange: isRaw, command, payload (and id) while the request is written;
// then checkStatus; then parseReply or readReply (hasCustomReply) or the length check against
// getExpectedReturnDataCount followed by setReturnData; last finish.
class DeviceICommRequest
{
public:
    virtual ~DeviceICommRequest() {}

    // True: nothing goes out; the protocol purges the socket's buffers between two packets
    // (DevicePurgeRequest).
    virtual bool purgesInput() const { return false; }
    // A purge that first waits for a quiet line: what the instrument sends meanwhile is dropped
    // until nothing came for quietSpanMs (or quietCeilingMs passed), then the buffers are
    // purged. 0: the purge is carried out at once.
    virtual int quietSpanMs() const { return 0; }
    virtual int quietCeilingMs() const { return 0; }
    // True: command and payload go out unframed and no reply or acknowledge is read.
    virtual bool isRaw() const = 0;
    // False: the packet protocol writes the frame and finishes the request at once, without
    // waiting for its reply (whatever the instrument answers is then nobody's): a stop sent as
    // the connection ends, which waits for its write and never for the instrument.
    virtual bool awaitsReply() const { return true; }
    // True: the request is owed to the instrument whatever becomes of the link (the stop of a
    // run as a connection ends, the close's safe state): a link that fails while it waits in the
    // queue still writes it (and finishes it with the link's error), where what else was queued
    // is dropped.
    virtual bool outlivesLinkFailure() const { return false; }
    virtual char command() const = 0;
    virtual QByteArray payload() const = 0;
    // Whether the request belongs to a family-defined request type.
    virtual bool isType(int type) const = 0;
    virtual void setReturnData(const QByteArray& data) = 0;
    virtual QByteArray returnData() const = 0;
    // Turns the instrument's status byte into a result.
    virtual DeviceResult checkStatus(unsigned char status) const = 0;
    // Reply payload length in bytes; 0 when the command returns no data.
    virtual int getExpectedReturnDataCount() const = 0;
    // True: the protocol hands the reply to parseReply or readReply instead of checking its
    // length itself.
    virtual bool hasCustomReply() const = 0;
    // Packet protocol: the request takes the reply payload itself.
    virtual DeviceResult parseReply(const QByteArray& data) = 0;
    // Handshake protocol: the request reads its own reply from the socket.
    virtual DeviceResult readReply(DeviceISocketPtr socket) = 0;
    virtual int id() const = 0;
    // Records the final result and marks the request finished.
    virtual void finish(const DeviceResult& result) = 0;
    virtual bool isFinished() const = 0;
    // The recorded result (a success until finish).
    virtual DeviceResult result() const = 0;
    // A fresh copy with a new id; an empty pointer when the class cannot be copied.
    virtual DeviceICommRequestPtr clone() const = 0;
};
