/*
 * Carries a command's fields unchanged from the constructor to the accessors and turns the status
 * byte of a reply into a DeviceResult.
 */
#include "sim/FtdiSimCommRequest.h"

FtdiSimCommRequest::FtdiSimCommRequest(quint8 command, const QByteArray& payload, int expectedReplyLength, bool raw)
    : m_command(command), m_payload(payload), m_expectedReplyLength(expectedReplyLength), m_raw(raw)
{
}

boost::shared_ptr<FtdiSimCommRequest> FtdiSimCommRequest::make(quint8 command, const QByteArray& payload,
                                                         int expectedReplyLength, bool raw)
{
    return boost::shared_ptr<FtdiSimCommRequest>(new FtdiSimCommRequest(command, payload, expectedReplyLength, raw));
}

// Only 0 gives the default DeviceResult, which stands for success; any other value becomes an
// error with its own text.
DeviceResult FtdiSimCommRequest::checkStatus(unsigned char status) const
{
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    // The value is shown in decimal, so status 7 reads [7].
    default:
        return DeviceResult::error(
            QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])").arg(status));
    }
}
