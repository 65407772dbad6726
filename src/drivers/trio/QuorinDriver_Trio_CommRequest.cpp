/*
 * Tells how many data bytes a Trio command returns and gives the texts of its own status codes, as
 * overrides of the shared request class.
 */
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"

QuorinDriver_Trio_CommRequest::QuorinDriver_Trio_CommRequest(int command)
    : QuorinDriverCommRequestBase(command)
{
}

QuorinDriver_Trio_CommRequest::~QuorinDriver_Trio_CommRequest() {}

int QuorinDriver_Trio_CommRequest::getExpectedReturnDataCount() const
{
    // Reply lengths of the read commands 0x40 to 0x4a.
    static const int readLengths[] = {1, 2, 2, 2, 3, 4, 2, 2, 150, 10, 5};
    // Counted from 0x20, command 0x48 has index 0x28 and takes entry 8, 150 bytes. Codes 0x34 to
    // 0x3f lie between the two ranges and are reported as unknown.
    const int index = commandValue() - 0x20;
    if (index >= 0x00 && index <= 0x13)
        return 0;
    if (index >= 0x20 && index <= 0x2a)
        return readLengths[index - 0x20];
    return unknownCommand("QuorinDriver_Trio_CommRequest::getExpectedReturnDataCount");
}

QString QuorinDriver_Trio_CommRequest::modelStatusText(unsigned char status) const
{
    switch (status) {
    case 100:
        return QStringLiteral("HV bus os off");
    case 101:
        return QStringLiteral("External USB power is off");
    case 102:
        return QStringLiteral("Power supply encountered an error");
    default:
        return QString();
    }
}
