/*
 * Supplies the command byte, the payload and the meaning of the status byte for a request.
 * checkStatus() handles the common codes first and then asks the virtual modelStatusText(), so a
 * model can add texts through it but not replace those for 0, 1 and 2.
 */
#include "drivers/QuorinDriverCommRequestBase.h"

#include "drivers/DriverFields.h"

QuorinDriverCommRequestBase::QuorinDriverCommRequestBase(int command) : m_command(command) {}

QuorinDriverCommRequestBase::~QuorinDriverCommRequestBase() {}

void QuorinDriverCommRequestBase::setPayload(QByteArray payload)
{
    m_payload = payload;
}

bool QuorinDriverCommRequestBase::isRaw() const
{
    return false;
}

char QuorinDriverCommRequestBase::command() const
{
    // Only the low 8 bits are sent: a command of 0x1A5 goes out as 0xA5.
    return static_cast<char>(m_command & 0xff);
}

QByteArray QuorinDriverCommRequestBase::payload() const
{
    return m_payload;
}

DeviceResult QuorinDriverCommRequestBase::checkStatus(unsigned char status) const
{
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    default:
        break;
    }
    // The test is for null, not empty: a model that returns an empty string still claims the code.
    const QString text = modelStatusText(status);
    if (!text.isNull())
        return DeviceResult::error(text);
    static const QString corrupted =
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])");
    return DeviceResult::error(corrupted.arg(static_cast<int>(status)));
}

QString QuorinDriverCommRequestBase::modelStatusText(unsigned char) const
{
    return QString();
}

int QuorinDriverCommRequestBase::unknownCommand(const char* where)
{
    DriverFields::consistencyCheckFailed("0", where);
    return 0;
}
