/*
 * Plays the device side of a byte-wise handshake as a small state machine fed by received. Outside
 * an exchange a byte is taken as a command and acknowledged; inside one, bytes collect until the
 * described payload length is reached, and finishPayload logs the exchange and queues the rest of
 * the answer. The mutex guards the command table, the logs and the exchange state. It is taken
 * after the bus lock when the channel calls in, so code that starts here must release it before
 * calling the channel.
 */
#include "sim/FtdiSimHandshakeInstrument.h"

#include "sim/FtdiSimChannel.h"

#include <QMutexLocker>

FtdiSimHandshakeInstrument::FtdiSimHandshakeInstrument()
    : m_channel(nullptr), m_open(false), m_acceptingAck(0), m_rejectingAck(1), m_inExchange(false),
      m_currentCommand(0)
{
}

FtdiSimHandshakeInstrument::~FtdiSimHandshakeInstrument() = default;

void FtdiSimHandshakeInstrument::setCommand(quint8 command, const Command& description)
{
    QMutexLocker lock(&m_mutex);
    m_commands.insert(command, description);
}

void FtdiSimHandshakeInstrument::setAcceptingAck(quint8 value)
{
    QMutexLocker lock(&m_mutex);
    m_acceptingAck = value;
}

void FtdiSimHandshakeInstrument::setRejectingAck(quint8 value)
{
    QMutexLocker lock(&m_mutex);
    m_rejectingAck = value;
}

QList<FtdiSimHandshakeInstrument::Exchange> FtdiSimHandshakeInstrument::exchanges() const
{
    QMutexLocker lock(&m_mutex);
    return m_exchanges;
}

QByteArray FtdiSimHandshakeInstrument::receivedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_receivedBytes;
}

// Clears the logs only. An exchange in progress goes on and is logged when its payload is
// complete.
void FtdiSimHandshakeInstrument::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_exchanges.clear();
    m_receivedBytes.clear();
}

// Returns false when the channel is not open. The pointer is copied under the mutex and used after
// its release, since queueReply takes the bus lock and holding both in this order could deadlock
// with received.
bool FtdiSimHandshakeInstrument::pushBytes(const QByteArray& bytes, int delayMs)
{
    FtdiSimChannel* channel;
    {
        QMutexLocker lock(&m_mutex);
        channel = m_open ? m_channel : nullptr;
    }
    if (!channel)
        return false;
    channel->queueReply(bytes, delayMs);
    return true;
}

// Unlike pushBytes this also works on a closed channel, because closed keeps the pointer.
void FtdiSimHandshakeInstrument::unplug()
{
    FtdiSimChannel* channel;
    {
        QMutexLocker lock(&m_mutex);
        channel = m_channel;
    }
    if (channel)
        channel->unplug();
}

void FtdiSimHandshakeInstrument::opened(FtdiSimChannel& channel)
{
    QMutexLocker lock(&m_mutex);
    m_channel = &channel;
    m_open = true;
    m_inExchange = false;
}

void FtdiSimHandshakeInstrument::closed(FtdiSimChannel& channel)
{
    QMutexLocker lock(&m_mutex);
    m_channel = &channel;
    m_open = false;
    m_inExchange = false;
}

// A purge leaves a half-received exchange as it is; opening or closing the channel ends it.
void FtdiSimHandshakeInstrument::purged(FtdiSimChannel&, unsigned)
{
}

void FtdiSimHandshakeInstrument::received(FtdiSimChannel& channel, const QByteArray& data)
{
    // Called with the bus lock held; queueReply takes it again (it is recursive).
    QMutexLocker lock(&m_mutex);
    m_channel = &channel;
    m_open = true;
    m_receivedBytes.append(data);
    for (char byte : data) {
        if (!m_inExchange) {
            const quint8 command = quint8(byte);
            auto it = m_commands.constFind(command);
            if (it == m_commands.constEnd()) {
                m_exchanges.append(Exchange{command, QByteArray()});
                channel.queueReply(QByteArray(1, char(m_rejectingAck)));
                continue;
            }
            channel.queueReply(QByteArray(1, char(it->ack)));
            // The refused command is logged with an empty payload, and the next byte is read as a
            // new command.
            if (it->ack != m_acceptingAck) {
                m_exchanges.append(Exchange{command, QByteArray()});
                continue;
            }
            m_currentCommand = command;
            m_payload.clear();
            m_inExchange = true;
            // Without a payload no further byte need come, so the exchange has to be finished
            // here.
            if (it->payloadLength == 0)
                finishPayload(channel);
            continue;
        }
        m_payload.append(byte);
        // With a payload length of 2, the bytes C, x, y, D end the exchange at y, and D is then a
        // new command.
        if (m_payload.size() >= m_commands.value(m_currentCommand).payloadLength)
            finishPayload(channel);
    }
}

// The caller holds m_mutex, which is not recursive, so this must not lock it. The exchange is
// logged even if the second acknowledge then refuses it.
void FtdiSimHandshakeInstrument::finishPayload(FtdiSimChannel& channel)
{
    const Command command = m_commands.value(m_currentCommand);
    m_exchanges.append(Exchange{m_currentCommand, m_payload});
    m_inExchange = false;
    if (command.payloadLength > 0) {
        channel.queueReply(QByteArray(1, char(command.secondAck)));
        if (command.secondAck != m_acceptingAck)
            return;
    }
    // Queued after the acknowledge, so the program receives the two in protocol order.
    channel.queueReply(command.reply, command.replyDelayMs);
}
