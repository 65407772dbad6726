/*
 * Gives the number of data bytes each Tarsil Mod command returns and puts the family's own status
 * codes into words.
 */
#include "drivers/mod/Tarsil_Mod_DriverCommRequest.h"

Tarsil_Mod_DriverCommRequest::Tarsil_Mod_DriverCommRequest(char command)
    : TarsilDriverCommRequestBase(command)
{
}

Tarsil_Mod_DriverCommRequest::Tarsil_Mod_DriverCommRequest(const Tarsil_Mod_DriverCommRequest& other)
    : TarsilDriverCommRequestBase(other)
{
}

QString Tarsil_Mod_DriverCommRequest::familyStatusText(unsigned char status) const
{
    switch (status) {
    case 100:
        return QStringLiteral("Measurement is busy");
    case 101:
        return QStringLiteral("Too many samples");
    default:
        // An empty string marks a status that has no text in this family.
        return QString();
    }
}

int Tarsil_Mod_DriverCommRequest::getExpectedReturnDataCount() const
{
    switch (quint8(command())) {
    case 0x20: // start the stream
    case 0x21: // stop the stream
    case 0x22: // extension board supply on
    case 0x23: // extension board supply off
        return 0;
    case 0x40: // run setup
        // Must equal Tarsil_Mod_DriverSampling::BlockLength, since that class answers a block of
        // another length with its defaults; the same holds for the 1 below and
        // Tarsil_Mod_DriverExtension.
        return 4;
    case 0x41: // extension type
        return 1;
    default:
        return unknownCommand("Tarsil_Mod_DriverCommRequest::getExpectedReturnDataCount");
    }
}

DeviceICommRequestPtr Tarsil_Mod_DriverCommRequest::clone() const
{
    return DeviceICommRequestPtr(new Tarsil_Mod_DriverCommRequest(*this));
}
