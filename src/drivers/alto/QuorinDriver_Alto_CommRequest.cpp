#include "QuorinDriver_Alto_CommRequest.h"

#include <QString>

QuorinDriver_Alto_CommRequest::QuorinDriver_Alto_CommRequest(char command)
    : m_command(quint8(command))
{
}

QuorinDriver_Alto_CommRequest::~QuorinDriver_Alto_CommRequest() = default;

void QuorinDriver_Alto_CommRequest::setPayload(QByteArray payload)
{
    m_payload = payload;
}

bool QuorinDriver_Alto_CommRequest::isRaw() const
{
    return false;
}

char QuorinDriver_Alto_CommRequest::command() const
{
    return char(m_command);
}

QByteArray QuorinDriver_Alto_CommRequest::payload() const
{
    return m_payload;
}

DeviceResult QuorinDriver_Alto_CommRequest::checkStatus(unsigned char status) const
{
    return statusResult(status);
}

int QuorinDriver_Alto_CommRequest::getExpectedReturnDataCount() const
{
    return expectedReturnDataCountFor(m_command);
}

int QuorinDriver_Alto_CommRequest::expectedReturnDataCountFor(int command)
{
    static const int ReadLengths[] = { 10, 1, 14, 4, 2, 150, 5 };
    const int index = command - 0x20;
    if (index >= 0x00 && index <= 0x09)
        return 0;
    if (index >= 0x20 && index <= 0x26)
        return ReadLengths[index - 0x20];
    qCritical("QuorinDriver_Alto_CommRequest: command 0x%02x is not an Alto command", command);
    return 0;
}

DeviceResult QuorinDriver_Alto_CommRequest::statusResult(unsigned char status)
{
    static const QString Corrupted =
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])");
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
    case 32:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    default:
        return DeviceResult::error(Corrupted.arg(int(status)));
    }
}
