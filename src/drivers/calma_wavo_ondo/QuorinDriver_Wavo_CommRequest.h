#pragma once

#include "drivers/QuorinDriverCommRequestBase.h"

// A command of the Wavo supply: 0x20 to 0x25 set and act (set point, run, output on/off,
// zero and load calibration); 0x40 to 0x42 read back the set point, the state and the current calibration.
class QuorinDriver_Wavo_CommRequest : public QuorinDriverCommRequestBase
{
public:
    explicit QuorinDriver_Wavo_CommRequest(int command);
    ~QuorinDriver_Wavo_CommRequest() override;

    int getExpectedReturnDataCount() const override;
};
