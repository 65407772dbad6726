#pragma once

#include "drivers/TarsilDriverCommRequestBase.h"

// The command request of Tarsil II: one command code with its payload, the reply length of
// each command and the family's status texts. Codes 0x20 to 0x2C send, 0x40 to 0x49 read a block.
class Tarsil_II_DriverCommRequest : public TarsilDriverCommRequestBase
{
public:
    explicit Tarsil_II_DriverCommRequest(char command);
    Tarsil_II_DriverCommRequest(const Tarsil_II_DriverCommRequest& other);

    int getExpectedReturnDataCount() const override;
    // The same command and payload under a new request id.
    DeviceICommRequestPtr clone() const override;

protected:
    QString familyStatusText(unsigned char status) const override;

private:
    Tarsil_II_DriverCommRequest& operator=(const Tarsil_II_DriverCommRequest&) = delete;
};
