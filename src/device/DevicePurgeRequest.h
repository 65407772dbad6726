#pragma once

#include "device/DeviceDefaultCommRequest.h"

// Not sent to the instrument: the protocol that carries it out drops what the instrument sent
// and nobody has read yet (both buffers of the socket are purged), in its turn with the
// requests posted before and after it and between two packets of the stream. Posted to a
// protocol whose worker may be reading packets meanwhile, it is the purge that never cuts a
// packet in two: a purge in the middle of one would leave the rest of it to be read as the
// start of the next, and the stream would have lost its framing.
//
// Given a quiet span, the purge first waits until the line was quiet that long (what comes
// meanwhile is dropped: the answer of a stop sent before it, the last packets of a stream
// that ends), at most the ceiling; then it purges. An instrument brought to rest so leaves
// nothing on its way that the purge could cut.
class DevicePurgeRequest : public DeviceDefaultCommRequest
{
public:
    DevicePurgeRequest() = default;
    DevicePurgeRequest(int quietSpanMs, int quietCeilingMs);

    bool purgesInput() const override { return true; }
    int quietSpanMs() const override { return m_quietSpanMs; }
    int quietCeilingMs() const override { return m_quietCeilingMs; }
    bool isRaw() const override { return true; }
    char command() const override { return 0; }
    QByteArray payload() const override { return QByteArray(); }
    DeviceResult checkStatus(unsigned char) const override { return DeviceResult(); }
    int getExpectedReturnDataCount() const override { return 0; }
    DeviceICommRequestPtr clone() const override;

private:
    int m_quietSpanMs = 0;
    int m_quietCeilingMs = 0;
};
