#pragma once

#include "device/DeviceDefaultCommRequest.h"

#include <QByteArray>
#include <QString>

// What the command requests of the fixed-model Quorin supplies (Trio, Calma, Wavo, Ondo) share:
// a command given at construction, a payload set afterwards, framed exchanges, and the status
// texts common to the family. A model class adds its reply-length table and, where it has
// them, its own status texts. Quorin requests cannot be cloned: clone stays the base's,
// which returns an empty pointer.
class QuorinDriverCommRequestBase : public DeviceDefaultCommRequest
{
public:
    explicit QuorinDriverCommRequestBase(int command);
    ~QuorinDriverCommRequestBase() override;

    // Stores the bytes sent after the command byte.
    void setPayload(QByteArray payload);

    bool isRaw() const override;
    char command() const override;
    QByteArray payload() const override;
    // 0 success; 1 "Instruction was not recognised by target device"; 2 "Target device is
    // busy"; the model's own codes; anything else a corrupted-stream error with the value.
    DeviceResult checkStatus(unsigned char status) const override;

protected:
    // The command as given to the constructor.
    int commandValue() const { return m_command; }
    // The text of a status code the model defines itself, or a null string.
    virtual QString modelStatusText(unsigned char status) const;
    // Reports a command outside the model's table (a programming error) and gives its reply
    // length, 0.
    static int unknownCommand(const char* where);

private:
    QByteArray m_payload;
    int m_command;
};
