#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>

class FtdiSimChannel;

// A simulated bootloader that speaks the handshake protocol, to stand behind a channel of the
// simulated FTDI bus. One exchange:
//   program: command byte            model: acknowledge
//   program: payload (fixed length)  model: second acknowledge (only after a payload)
//                                    model: reply of fixed length
// Each command code is described by a Command: the payload length the model waits for, the
// two acknowledge bytes and the reply. An acknowledge other than the accepting value (0 unless
// set) ends the exchange there, as a busy or confused bootloader does. A command without a
// description is answered with the rejecting acknowledge (1) alone.
//
// Later code (the firmware updater's tests) adds the bootloader's command set with
// setCommand. pushBytes queues stray bytes at any time, as a bootloader that talks out of turn.
class FtdiSimHandshakeInstrument : public FtdiDeviceModel
{
public:
    struct Command
    {
        Command() : payloadLength(0), ack(0), secondAck(0), replyDelayMs(0) {}
        int payloadLength;
        quint8 ack;
        quint8 secondAck;
        QByteArray reply;
        int replyDelayMs; // the reply comes late by this much
    };

    struct Exchange
    {
        quint8 command;
        QByteArray payload;
    };

    FtdiSimHandshakeInstrument();
    ~FtdiSimHandshakeInstrument() override;

    void setCommand(quint8 command, const Command& description);
    void setAcceptingAck(quint8 value);
    void setRejectingAck(quint8 value);

    // Commands received, with the payload the model took for each.
    QList<Exchange> exchanges() const;
    // Every byte the program wrote.
    QByteArray receivedBytes() const;
    void clearLog();

    bool pushBytes(const QByteArray& bytes, int delayMs = 0);
    void unplug();

    void received(FtdiSimChannel& channel, const QByteArray& data) override;
    void opened(FtdiSimChannel& channel) override;
    void closed(FtdiSimChannel& channel) override;
    void purged(FtdiSimChannel& channel, unsigned mask) override;

private:
    void finishPayload(FtdiSimChannel& channel);

    mutable QMutex m_mutex;
    FtdiSimChannel* m_channel;
    bool m_open;
    quint8 m_acceptingAck;
    quint8 m_rejectingAck;
    QHash<quint8, Command> m_commands;
    QList<Exchange> m_exchanges;
    QByteArray m_receivedBytes;

    // The exchange in progress: waiting for a command (no current), or for payload bytes.
    bool m_inExchange;
    quint8 m_currentCommand;
    QByteArray m_payload;
};
