#pragma once

#include "drivers/QuorinDriverCommRequestBase.h"

// The command request of the Alto (and Basso) supply: one command byte with its payload.
// Codes 0x20 to 0x29 set values or act and return nothing; 0x40 to 0x46 read a block back.
// These requests are never copied: clone gives an empty pointer.
class QuorinDriver_Alto_CommRequest : public QuorinDriverCommRequestBase
{
public:
    enum Command {
        SetVoltage = 0x20,
        SetPolarity = 0x21,
        SetSampling = 0x22,
        SetPWMFrequency = 0x23,
        SetPWM = 0x24,
        SetUserData = 0x25,
        OutputOn = 0x26,
        OutputOff = 0x27,
        UpdatePWM = 0x28,
        StopMeasurement = 0x29,
        GetVoltage = 0x40,
        GetPolarity = 0x41,
        GetSampling = 0x42,
        GetPWMFrequency = 0x43,
        GetPWM = 0x44,
        GetUserData = 0x45,
        GetSupplyState = 0x46
    };

    explicit QuorinDriver_Alto_CommRequest(char command);
    ~QuorinDriver_Alto_CommRequest() override;

    int getExpectedReturnDataCount() const override;

    // The reply length of a command code; a code outside the table is a programming error
    // (reported) and gives 0.
    static int expectedReturnDataCountFor(int command);
    // The status text of the Alto's own code 32 ("Target device is busy"), as the Generic
    // supply shares it; a null string for any other code.
    static QString supplyStatusText(unsigned char status);

protected:
    QString modelStatusText(unsigned char status) const override;
};
