#pragma once

#include "device/DeviceDefaultCommRequest.h"

#include <boost/shared_ptr.hpp>

// A command request of no particular family, for protocol tests: command byte, payload,
// expected reply length and raw flag as given. Status 0 is a success, 1 and 2 and any other
// value give the texts every instrument family uses.
class FtdiSimCommRequest : public DeviceDefaultCommRequest
{
public:
    FtdiSimCommRequest(quint8 command, const QByteArray& payload = QByteArray(), int expectedReplyLength = 0,
                    bool raw = false);

    static boost::shared_ptr<FtdiSimCommRequest> make(quint8 command, const QByteArray& payload = QByteArray(),
                                                   int expectedReplyLength = 0, bool raw = false);

    bool isRaw() const override { return m_raw; }
    char command() const override { return char(m_command); }
    QByteArray payload() const override { return m_payload; }
    DeviceResult checkStatus(unsigned char status) const override;
    int getExpectedReturnDataCount() const override { return m_expectedReplyLength; }

private:
    quint8 m_command;
    QByteArray m_payload;
    int m_expectedReplyLength;
    bool m_raw;
};

typedef boost::shared_ptr<FtdiSimCommRequest> FtdiSimCommRequestPtr;
