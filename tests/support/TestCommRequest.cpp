/*
 * Builds requests from the command, payload, reply length and raw flag a test chooses, and
 * translates a reply's status byte into a DeviceResult, where only 0 is a success.
 */
#include "TestCommRequest.h"

TestCommRequest::TestCommRequest(quint8 command, const QByteArray& payload, int expectedReplyLength, bool raw)
    : m_command(command), m_payload(payload), m_expectedReplyLength(expectedReplyLength), m_raw(raw)
{
}

boost::shared_ptr<TestCommRequest> TestCommRequest::make(quint8 command, const QByteArray& payload,
                                                         int expectedReplyLength, bool raw)
{
    return boost::shared_ptr<TestCommRequest>(new TestCommRequest(command, payload, expectedReplyLength, raw));
}

DeviceResult TestCommRequest::checkStatus(unsigned char status) const
{
    switch (status) {
    case 0:
        return DeviceResult();
    case 1:
        return DeviceResult::error(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    default:
        // Reached for 3 and above; arg() takes the byte as an integer, so status 7 appears as [7],
        // not as a character.
        return DeviceResult::error(
            QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])").arg(status));
    }
}
