#pragma once

#include "drivers/QuorinDriverCommRequestBase.h"

// A command of the Calma supply: 0x20 writes the set point; 0x40 and 0x41 read back the set
// point and the bus voltage.
class QuorinDriver_Calma_CommRequest : public QuorinDriverCommRequestBase
{
public:
    explicit QuorinDriver_Calma_CommRequest(int command);
    ~QuorinDriver_Calma_CommRequest() override;

    int getExpectedReturnDataCount() const override;
};
