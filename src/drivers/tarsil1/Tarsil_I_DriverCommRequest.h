#pragma once

#include "drivers/TarsilDriverCommRequestBase.h"

// The command request of Tarsil I: one command code with its payload, the reply length of
// each command and the family's status texts. Codes 0x20 to 0x26 send, 0x40 to 0x44 read a block.
class Tarsil_I_DriverCommRequest : public TarsilDriverCommRequestBase
{
public:
    explicit Tarsil_I_DriverCommRequest(char command);
    Tarsil_I_DriverCommRequest(const Tarsil_I_DriverCommRequest& other);

    int getExpectedReturnDataCount() const override;
    // The same command and payload under a new request id.
    DeviceICommRequestPtr clone() const override;

protected:
    QString familyStatusText(unsigned char status) const override;

private:
    Tarsil_I_DriverCommRequest& operator=(const Tarsil_I_DriverCommRequest&) = delete;
};
