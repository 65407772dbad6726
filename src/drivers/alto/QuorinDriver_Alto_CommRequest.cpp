/*
 * Gives the reply length for an Alto command code and the text of the one status code handled
 * here. The static functions hold the logic and the virtual ones forward to them, so both can be
 * used without a request object.
 */
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"

QuorinDriver_Alto_CommRequest::QuorinDriver_Alto_CommRequest(char command)
    : QuorinDriverCommRequestBase(quint8(command))
{
}

QuorinDriver_Alto_CommRequest::~QuorinDriver_Alto_CommRequest() = default;

int QuorinDriver_Alto_CommRequest::getExpectedReturnDataCount() const
{
    return expectedReturnDataCountFor(commandValue());
}

int QuorinDriver_Alto_CommRequest::expectedReturnDataCountFor(int command)
{
    // Reply lengths of the read commands 0x40 to 0x46.
    static const int ReadLengths[] = { 10, 1, 14, 4, 2, 150, 5 };
    // Subtracting 0x20 puts the writes at 0x00 to 0x09 and the reads at 0x20 to 0x26: GetSampling,
    // 0x42, becomes 0x22 and takes entry 2, 14 bytes. A code in the gap, such as 0x2A, is
    // reported.
    const int index = command - 0x20;
    if (index >= 0x00 && index <= 0x09)
        return 0;
    if (index >= 0x20 && index <= 0x26)
        return ReadLengths[index - 0x20];
    return unknownCommand("QuorinDriver_Alto_CommRequest::getExpectedReturnDataCount");
}

QString QuorinDriver_Alto_CommRequest::supplyStatusText(unsigned char status)
{
    if (status == 32)
        return QStringLiteral("Target device is busy");
    return QString();
}

QString QuorinDriver_Alto_CommRequest::modelStatusText(unsigned char status) const
{
    return supplyStatusText(status);
}
