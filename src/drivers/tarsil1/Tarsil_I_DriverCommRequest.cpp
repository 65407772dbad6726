#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"

Tarsil_I_DriverCommRequest::Tarsil_I_DriverCommRequest(char command)
    : TarsilDriverCommRequestBase(command)
{
}

Tarsil_I_DriverCommRequest::Tarsil_I_DriverCommRequest(const Tarsil_I_DriverCommRequest& other)
    : TarsilDriverCommRequestBase(other)
{
}

QString Tarsil_I_DriverCommRequest::familyStatusText(unsigned char status) const
{
    switch (status) {
    case 100:
        return QStringLiteral("Usnupported analog channel function");
    default:
        return QString();
    }
}

int Tarsil_I_DriverCommRequest::getExpectedReturnDataCount() const
{
    switch (quint8(command())) {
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
        return unknownCommand("Tarsil_I_DriverCommRequest::getExpectedReturnDataCount");
    }
}

DeviceICommRequestPtr Tarsil_I_DriverCommRequest::clone() const
{
    return DeviceICommRequestPtr(new Tarsil_I_DriverCommRequest(*this));
}
