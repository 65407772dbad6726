#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"

Tarsil_II_DriverCommRequest::Tarsil_II_DriverCommRequest(char command)
    : TarsilDriverCommRequestBase(command)
{
}

Tarsil_II_DriverCommRequest::Tarsil_II_DriverCommRequest(const Tarsil_II_DriverCommRequest& other)
    : TarsilDriverCommRequestBase(other)
{
}

QString Tarsil_II_DriverCommRequest::familyStatusText(unsigned char status) const
{
    switch (status) {
    case 100:
        return QStringLiteral("Usnupported analog channel function");
    default:
        return QString();
    }
}

int Tarsil_II_DriverCommRequest::getExpectedReturnDataCount() const
{
    switch (quint8(command())) {
    case 0x20: // start a sampling run
    case 0x21: // start a stopwatch run
    case 0x22: // write the PWM frequency
    case 0x23: // write PWM output 1
    case 0x24: // write PWM output 2
    case 0x25: // write signal generator 1
    case 0x26: // write signal generator 2
    case 0x27: // write the trigger levels
    case 0x28: // write the signal-generator trim
    case 0x29: // write the calibration block
    case 0x2A: // follows every change of the PWM outputs or frequency
    case 0x2B: // clear counters
    case 0x2C: // stop
        return 0;
    case 0x40: // sampling setup
        return 13;
    case 0x41: // stopwatch setup
        return 4;
    case 0x42: // PWM frequency
        return 4;
    case 0x43: // PWM output 1
    case 0x44: // PWM output 2
        return 3;
    case 0x45: // signal generator 1
    case 0x46: // signal generator 2
        return 7;
    case 0x47: // trigger levels
        return 6;
    case 0x48: // calibration block
        return 150;
    case 0x49: // signal-generator trim
        return 4;
    default:
        return unknownCommand("Tarsil_II_DriverCommRequest::getExpectedReturnDataCount");
    }
}

DeviceICommRequestPtr Tarsil_II_DriverCommRequest::clone() const
{
    return DeviceICommRequestPtr(new Tarsil_II_DriverCommRequest(*this));
}
