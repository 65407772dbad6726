/*
 * Keeps a command code and its payload for a framed request and turns a status byte into a result.
 * checkStatus settles the shared codes first and asks the family class only about the rest, so
 * familyStatusText cannot redefine 0, 1 or 2.
 */
#include "drivers/TarsilDriverCommRequestBase.h"

#include "drivers/DriverFields.h"

TarsilDriverCommRequestBase::TarsilDriverCommRequestBase(char command) : m_command(command) {}

TarsilDriverCommRequestBase::TarsilDriverCommRequestBase(const TarsilDriverCommRequestBase& other)
    : DeviceDefaultCommRequest(other), m_payload(other.m_payload), m_command(other.m_command)
{
}

TarsilDriverCommRequestBase::~TarsilDriverCommRequestBase() = default;

void TarsilDriverCommRequestBase::setPayload(const QByteArray& payload)
{
    m_payload = payload;
}

bool TarsilDriverCommRequestBase::isRaw() const
{
    return false;
}

char TarsilDriverCommRequestBase::command() const
{
    return m_command;
}

QByteArray TarsilDriverCommRequestBase::payload() const
{
    return m_payload;
}

DeviceResult TarsilDriverCommRequestBase::checkStatus(unsigned char status) const
{
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(
            QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    default:
        break;
    }
    const QString text = familyStatusText(status);
    // Null, not empty, marks a code unknown to the family; an empty but non-null text would still
    // be returned as an error.
    if (!text.isNull())
        return DeviceResult::error(text);
    static const QString corrupted =
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])");
    return DeviceResult::error(corrupted.arg(unsigned(status)));
}

int TarsilDriverCommRequestBase::unknownCommand(const char* where)
{
    DriverFields::consistencyCheckFailed("0", where);
    return 0;
}
