#include "Tarsil_Mod_DriverCommRequest.h"

#include "TarsilDriverFields.h"

Tarsil_Mod_DriverCommRequest::Tarsil_Mod_DriverCommRequest(char command) : m_command(command) {}

Tarsil_Mod_DriverCommRequest::Tarsil_Mod_DriverCommRequest(const Tarsil_Mod_DriverCommRequest& other)
    : DeviceDefaultCommRequest(other), m_payload(other.m_payload), m_command(other.m_command)
{
}

void Tarsil_Mod_DriverCommRequest::setPayload(const QByteArray& payload)
{
    m_payload = payload;
}

bool Tarsil_Mod_DriverCommRequest::isRaw() const
{
    return false;
}

char Tarsil_Mod_DriverCommRequest::command() const
{
    return m_command;
}

QByteArray Tarsil_Mod_DriverCommRequest::payload() const
{
    return m_payload;
}

DeviceResult Tarsil_Mod_DriverCommRequest::checkStatus(unsigned char status) const
{
    static const QString corrupted =
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])");
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(
            QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    case 100:
        return DeviceResult::error(QStringLiteral("Measurement is busy"));
    case 101:
        return DeviceResult::error(QStringLiteral("Too many samples"));
    default:
        return DeviceResult::error(corrupted.arg(unsigned(status)));
    }
}

int Tarsil_Mod_DriverCommRequest::getExpectedReturnDataCount() const
{
    switch (quint8(m_command)) {
    case 0x20: // start the stream
    case 0x21: // stop the stream
    case 0x22: // extension board supply on
    case 0x23: // extension board supply off
        return 0;
    case 0x40: // run setup
        return 4;
    case 0x41: // extension type
        return 1;
    default:
        TarsilDriverFields::consistencyCheckFailed("0", "Tarsil_Mod_DriverCommRequest");
        return 0;
    }
}

DeviceICommRequestPtr Tarsil_Mod_DriverCommRequest::clone() const
{
    return DeviceICommRequestPtr(new Tarsil_Mod_DriverCommRequest(*this));
}
