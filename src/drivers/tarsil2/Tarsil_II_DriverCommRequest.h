#pragma once

#include "DeviceDefaultCommRequest.h"

#include <QByteArray>

// The command request of Tarsil II: one command code with its payload, the reply length of
// each command and the family's status texts. Codes 0x20 to 0x2C send, 0x40 to 0x49 read a block.
class Tarsil_II_DriverCommRequest : public DeviceDefaultCommRequest
{
public:
    explicit Tarsil_II_DriverCommRequest(char command);
    Tarsil_II_DriverCommRequest(const Tarsil_II_DriverCommRequest& other);

    // Stores the bytes sent after the command code; call it before posting the request.
    void setPayload(const QByteArray& payload);

    bool isRaw() const override;
    char command() const override;
    QByteArray payload() const override;
    DeviceResult checkStatus(unsigned char status) const override;
    int getExpectedReturnDataCount() const override;
    // The same command and payload under a new request id.
    DeviceICommRequestPtr clone() const override;

private:
    Tarsil_II_DriverCommRequest& operator=(const Tarsil_II_DriverCommRequest&) = delete;

    QByteArray m_payload;
    char m_command;
};
