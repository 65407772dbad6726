#pragma once

#include "device/DeviceDefaultCommRequest.h"

#include <QByteArray>
#include <QString>

// What the command requests of the Tarsil families (Tarsil I, Tarsil II, Tarsil Mod) share:
// a command given at construction, a payload set afterwards, framed exchanges, the status
// texts common to the families and copying for clone. A family class adds its reply-length
// table, its own status texts and a clone that copies into its own type.
class TarsilDriverCommRequestBase : public DeviceDefaultCommRequest
{
public:
    // Stores the bytes sent after the command code; call it before posting the request.
    void setPayload(const QByteArray& payload);

    bool isRaw() const override;
    char command() const override;
    QByteArray payload() const override;
    // 0 success; 1 "Instruction was not recognised by target device"; 2 "Target device is
    // busy"; the family's own codes; anything else a corrupted-stream error with the value.
    DeviceResult checkStatus(unsigned char status) const override;

protected:
    explicit TarsilDriverCommRequestBase(char command);
    // Copies the command and the payload; the base part gets a new id (see
    // DeviceDefaultCommRequest).
    TarsilDriverCommRequestBase(const TarsilDriverCommRequestBase& other);
    ~TarsilDriverCommRequestBase() override;

    // The text of a status code the family defines itself, or a null string.
    virtual QString familyStatusText(unsigned char status) const = 0;
    // Reports a command outside the family's table (a programming error) and gives its reply
    // length, 0.
    static int unknownCommand(const char* where);

private:
    TarsilDriverCommRequestBase& operator=(const TarsilDriverCommRequestBase&) = delete;

    QByteArray m_payload;
    char m_command;
};
