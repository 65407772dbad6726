#pragma once

#include "drivers/QuorinDriverCommRequestBase.h"

// A command of the Trio supply: 0x20 to 0x33 set and act (no reply data), 0x40 to 0x4a read a
// block back. Status codes 100 to 102 have Trio texts of their own.
class QuorinDriver_Trio_CommRequest : public QuorinDriverCommRequestBase
{
public:
    explicit QuorinDriver_Trio_CommRequest(int command);
    ~QuorinDriver_Trio_CommRequest() override;

    int getExpectedReturnDataCount() const override;

protected:
    QString modelStatusText(unsigned char status) const override;
};
