#pragma once

#include "drivers/QuorinDriverCommRequestBase.h"

// A command of the Ondo supply: 0x20 to 0x22 set the output and switch it on and off; 0x40
// and 0x41 read back the set point and the state.
class QuorinDriver_Ondo_CommRequest : public QuorinDriverCommRequestBase
{
public:
    explicit QuorinDriver_Ondo_CommRequest(int command);
    ~QuorinDriver_Ondo_CommRequest() override;

    int getExpectedReturnDataCount() const override;
};
