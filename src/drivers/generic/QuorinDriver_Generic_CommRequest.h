#pragma once

#include "DeviceDefaultCommRequest.h"
#include "DeviceProductId.h"

#include <QByteArray>

// The command request of the Generic supply. It is built from an operation number and the
// connected model: the command byte depends on the model, the reply length on the operation,
// and isType compares operation numbers. These requests are never copied: clone gives an
// empty pointer.
class QuorinDriver_Generic_CommRequest : public DeviceDefaultCommRequest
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

    void setPayload(QByteArray payload);

    bool isRaw() const override;
    char command() const override;
    QByteArray payload() const override;
    bool isType(int type) const override;
    DeviceResult checkStatus(unsigned char status) const override;
    int getExpectedReturnDataCount() const override;

    // The command byte of an operation on a model. An operation the model lacks, or a model
    // outside the table, is a programming error (reported) and gives 0.
    static char commandFor(int type, const DeviceProductId& model);
    // The reply length of an operation; an unknown operation is reported and gives 0.
    static int expectedReturnDataCountFor(int type);

private:
    QByteArray m_payload;
    int m_type;
    char m_command;
    int m_expectedReturnDataCount;
};
