#pragma once

#include "drivers/TarsilDriverCommRequestBase.h"

// The command request of Tarsil Mod: one command code with its payload, the reply length of
// each command and the family's status texts. Codes 0x20 to 0x23 send, 0x40 and 0x41 read a block.
class Tarsil_Mod_DriverCommRequest : public TarsilDriverCommRequestBase
{
public:
    explicit Tarsil_Mod_DriverCommRequest(char command);
    Tarsil_Mod_DriverCommRequest(const Tarsil_Mod_DriverCommRequest& other);

    int getExpectedReturnDataCount() const override;
    // The same command and payload under a new request id.
    DeviceICommRequestPtr clone() const override;

protected:
    QString familyStatusText(unsigned char status) const override;

private:
    Tarsil_Mod_DriverCommRequest& operator=(const Tarsil_Mod_DriverCommRequest&) = delete;
};
