#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"

#include <QByteArray>
#include <boost/shared_ptr.hpp>

class BootloaderCommRequest;
typedef boost::shared_ptr<BootloaderCommRequest> BootloaderCommRequestPtr;

// One request of the bootloader command set. The command byte comes from a table by command
// set variant (0 or 1) and request type (0 to 20). It has no lock: only one thread uses it at
// a time. A synchronous exchange carries it out in the caller's thread. A posted request
// (BootloaderInformationRead) is carried out by the protocol's worker, and its poster reads it
// again only in its DeviceRequestEvent: the worker posts that event after its last use of the
// request, and posting an event through Qt's event queue orders everything the worker wrote
// before what the receiver's thread reads once it takes the event.
class BootloaderCommRequest : public DeviceICommRequest
{
public:
    // The request types.
    enum Type {
        TypeNop0 = 0,
        TypeNop1 = 1,
        TypeExitBootloader = 2,
        TypeExitToSecondaryUpdate = 3,
        TypeEnterBootloader = 4,
        TypeNop5 = 5,
        TypeErase = 6,
        TypeWriteData = 7,
        TypeReadInformation = 8,
        TypeSelectPage = 9,
        TypePageSize = 10,
        TypeSelectInformation = 11,
        TypeNop12 = 12,
        TypeCommitPage = 13,
        TypeStoreInformation = 14,
        TypeEnterUnlock = 15,
        TypeWriteUnlock = 16,
        TypeBeginSecondary = 17,
        TypeSecondaryPage = 18,
        TypeSecondaryErase = 19,
        TypeFinishSecondary = 20
    };

    // pageSize: size of the page the reply carries; 0 when the request has none.
    BootloaderCommRequest(int variant, int type, int pageSize = 0);
    ~BootloaderCommRequest() override;

    static BootloaderCommRequestPtr make(int variant, int type, const QByteArray& payload = QByteArray(),
                                         int pageSize = 0);

    // The command byte of (variant, type); 0 for a pair not in the table.
    static char commandByte(int variant, int type);

    void setPayload(const QByteArray& payload) { m_payload = payload; }
    int type() const { return m_type; }

    // The reply holds a whole page followed by the two 0xFF bytes that close it.
    bool hasValidPageReply() const;

    bool isRaw() const override;
    char command() const override;
    QByteArray payload() const override;
    bool isType(int type) const override;
    void setReturnData(const QByteArray& data) override;
    QByteArray returnData() const override;
    DeviceResult checkStatus(unsigned char status) const override;
    int getExpectedReturnDataCount() const override;
    bool hasCustomReply() const override;
    DeviceResult parseReply(const QByteArray& data) override;
    DeviceResult readReply(DeviceISocketPtr socket) override;
    int id() const override;
    void finish(const DeviceResult& result) override;
    bool isFinished() const override;
    DeviceResult result() const override;
    DeviceICommRequestPtr clone() const override;

private:
    BootloaderCommRequest(const BootloaderCommRequest&) = delete;
    BootloaderCommRequest& operator=(const BootloaderCommRequest&) = delete;

    QByteArray m_payload;
    QByteArray m_receivedData;
    char m_command;
    int m_type;
    int m_variant;
    int m_pageSize;
    int m_id;
    bool m_finished;
    DeviceResult m_result;
};
