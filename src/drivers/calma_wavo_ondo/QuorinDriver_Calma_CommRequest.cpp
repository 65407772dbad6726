/*
 * Tells how many data bytes the reply to each Calma command carries, with unknown commands handed
 * to the base class.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_CommRequest.h"

QuorinDriver_Calma_CommRequest::QuorinDriver_Calma_CommRequest(int command)
    : QuorinDriverCommRequestBase(command)
{
}

QuorinDriver_Calma_CommRequest::~QuorinDriver_Calma_CommRequest() {}

int QuorinDriver_Calma_CommRequest::getExpectedReturnDataCount() const
{
    switch (commandValue()) {
    case 0x20:
        return 0;
    case 0x40:
        // The same length as the payload written with 0x20.
        return 6;
    case 0x41:
        return 4;
    default:
        return unknownCommand("QuorinDriver_Calma_CommRequest::getExpectedReturnDataCount");
    }
}
