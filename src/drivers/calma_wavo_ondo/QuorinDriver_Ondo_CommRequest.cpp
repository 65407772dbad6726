/*
 * Tells how many data bytes follow each Ondo command: none for the writes 0x20 to 0x22, seven for
 * 0x40 and three for 0x41.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_CommRequest.h"

QuorinDriver_Ondo_CommRequest::QuorinDriver_Ondo_CommRequest(int command)
    : QuorinDriverCommRequestBase(command)
{
}

QuorinDriver_Ondo_CommRequest::~QuorinDriver_Ondo_CommRequest() {}

int QuorinDriver_Ondo_CommRequest::getExpectedReturnDataCount() const
{
    switch (commandValue()) {
    case 0x20:
    case 0x21:
    case 0x22:
        return 0;
    case 0x40:
        return 7;
    case 0x41:
        return 3;
    default:
        return unknownCommand("QuorinDriver_Ondo_CommRequest::getExpectedReturnDataCount");
    }
}
