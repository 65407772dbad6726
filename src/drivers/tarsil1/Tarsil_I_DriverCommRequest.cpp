#include "Tarsil_I_DriverCommRequest.h"

#include "TarsilDriverFields.h"

Tarsil_I_DriverCommRequest::Tarsil_I_DriverCommRequest(char command) : m_command(command) {}

Tarsil_I_DriverCommRequest::Tarsil_I_DriverCommRequest(const Tarsil_I_DriverCommRequest& other)
    : DeviceDefaultCommRequest(other), m_payload(other.m_payload), m_command(other.m_command)
{
}

void Tarsil_I_DriverCommRequest::setPayload(const QByteArray& payload)
{
    m_payload = payload;
}

bool Tarsil_I_DriverCommRequest::isRaw() const
{
    return false;
}

char Tarsil_I_DriverCommRequest::command() const
{
    return m_command;
}

QByteArray Tarsil_I_DriverCommRequest::payload() const
{
    return m_payload;
}

DeviceResult Tarsil_I_DriverCommRequest::checkStatus(unsigned char status) const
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
        return DeviceResult::error(QStringLiteral("Usnupported analog channel function"));
    default:
        return DeviceResult::error(corrupted.arg(unsigned(status)));
    }
}

int Tarsil_I_DriverCommRequest::getExpectedReturnDataCount() const
{
    switch (quint8(m_command)) {
    case 0x20: // start a sampling run
    case 0x21: // start a stopwatch run
    case 0x22: // clear counters
    case 0x23: // write the PWM output
    case 0x24: // write the signal generator
    case 0x25: // write the calibration block
    case 0x26: // stop
        return 0;
    case 0x40: // sampling setup
        return 8;
    case 0x41: // stopwatch setup
        return 5;
    case 0x42: // PWM output
        return 2;
    case 0x43: // signal generator
        return 7;
    case 0x44: // calibration block
        return 100;
    default:
        TarsilDriverFields::consistencyCheckFailed("0", "Tarsil_I_DriverCommRequest");
        return 0;
    }
}

DeviceICommRequestPtr Tarsil_I_DriverCommRequest::clone() const
{
    return DeviceICommRequestPtr(new Tarsil_I_DriverCommRequest(*this));
}
