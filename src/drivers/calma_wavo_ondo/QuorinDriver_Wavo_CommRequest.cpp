/*
 * Gives the number of data bytes expected in reply to each Wavo command.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"

QuorinDriver_Wavo_CommRequest::QuorinDriver_Wavo_CommRequest(int command)
    : QuorinDriverCommRequestBase(command)
{
}

QuorinDriver_Wavo_CommRequest::~QuorinDriver_Wavo_CommRequest() {}

int QuorinDriver_Wavo_CommRequest::getExpectedReturnDataCount() const
{
    switch (commandValue()) {
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
        return 0;
    case 0x40:
        return 9;
    // Must agree with the length the QuorinDriver_Wavo_SupplyState constructor checks.
    case 0x41:
        return 7;
    // Must agree with the block length QuorinDriver_Wavo_CurrentCalibration accepts.
    case 0x42:
        return 14;
    default:
        return unknownCommand("QuorinDriver_Wavo_CommRequest::getExpectedReturnDataCount");
    }
}
