#pragma once

#include "device/DeviceProductId.h"
#include "drivers/QuorinDriverCommRequestBase.h"

// The command request of the Generic supply. It is built from an operation number and the
// connected model: the command byte depends on the model, the reply length on the operation,
// and isType compares operation numbers. These requests are never copied: clone gives an
// empty pointer.
class QuorinDriver_Generic_CommRequest : public QuorinDriverCommRequestBase
{
public:
    enum Type {
        SetVoltage = 0,
        SetPolarity = 1,
        SetUserData = 2,
        SetPositiveUserData = 3,
        SetNegativeUserData = 4,
        OutputOn = 5,
        OutputOff = 6,
        GetVoltage = 7,
        GetPolarity = 8,
        GetUserData = 9,
        GetPositiveUserData = 10,
        GetNegativeUserData = 11,
        GetSupplyState = 12
    };

    QuorinDriver_Generic_CommRequest(int type, const DeviceProductId& model);
    ~QuorinDriver_Generic_CommRequest() override;

    bool isType(int type) const override;
    int getExpectedReturnDataCount() const override;

    // The command byte of an operation on a model. An operation the model lacks, or a model
    // outside the table, is a programming error (reported) and gives 0.
    static char commandFor(int type, const DeviceProductId& model);
    // The reply length of an operation; an unknown operation is reported and gives 0.
    static int expectedReturnDataCountFor(int type);

protected:
    // Code 32 is "Target device is busy", as on the Alto.
    QString modelStatusText(unsigned char status) const override;

private:
    int m_type;
    int m_expectedReturnDataCount;
};
