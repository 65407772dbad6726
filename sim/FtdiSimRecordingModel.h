#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QMutex>
#include <functional>

// A general-purpose device model: it records every byte written to its channel and, when a
// responder is set, queues the responder's answer to each write (after an optional delay).
// Handy for tests of the sockets and as a stand-in instrument that only echoes or stays mute.
class FtdiSimRecordingModel : public FtdiDeviceModel
{
public:
    typedef std::function<QByteArray(const QByteArray&)> Responder;

    FtdiSimRecordingModel();
    explicit FtdiSimRecordingModel(const Responder& responder, int replyDelayMs = 0);

    // An echo: every write comes back unchanged.
    static Responder echo();

    void setResponder(const Responder& responder, int replyDelayMs = 0);

    QByteArray received() const;
    void clearReceived();
    int purgeCount() const;
    int openCount() const;

    void received(FtdiSimChannel& channel, const QByteArray& data) override;
    void opened(FtdiSimChannel& channel) override;
    void purged(FtdiSimChannel& channel, unsigned mask) override;

private:
    mutable QMutex m_mutex;
    Responder m_responder;
    int m_replyDelayMs;
    QByteArray m_received;
    int m_purgeCount;
    int m_openCount;
};
