/*
 * Joins two device models behind one channel by routing the written bytes between them. In
 * received, input is cut into pieces under the mutex, and the pieces are then delivered in order
 * with the mutex released; an incomplete frame or raw command waits in the input buffer for the
 * next write. Whether the user-data block reads as erased is not stored but follows from comparing
 * the bootloader's erase count with a snapshot taken at the last whole write. Channel events drop
 * the buffered input before they are passed to both models.
 */
#include "sim/FtdiSimInstrumentWithBootloader.h"

#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QMutexLocker>

namespace {

const quint8 kFrameType = 0x05;
const int kFrameHeaderLength = 8;
const int kUnlockTextLength = 36;

// The frame type lies inside the raw range and has to be left out, or a frame's first byte would
// pass as a raw command.
bool isRawCommand(quint8 byte)
{
    return byte >= 0x02 && byte <= 0x0A && byte != kFrameType;
}

// Counts the command byte too: 0x06 takes 1 + 36 = 37 bytes, 0x04 just 1.
int rawLength(quint8 byte)
{
    return 1 + (byte == 0x06 || byte == 0x0A ? kUnlockTextLength : 0);
}

} // namespace

FtdiSimInstrumentWithBootloader::FtdiSimInstrumentWithBootloader(
    const boost::shared_ptr<FtdiSimPacketInstrument>& application, const boost::shared_ptr<FtdiSimBootloader>& bootloader)
    : m_application(application), m_bootloader(bootloader)
{
    // The application logs the bootloader's frames with everything else, but leaves the answer
    // to the bootloader.
    for (int command = 0x10; command <= 0x1C; ++command)
        m_application->setSilent(quint8(command));
}

FtdiSimInstrumentWithBootloader::~FtdiSimInstrumentWithBootloader() = default;

void FtdiSimInstrumentWithBootloader::setObserver(const Observer& observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = observer;
}

// The snapshot makes erasures before this call irrelevant; only a later one makes the block read
// as erased.
void FtdiSimInstrumentWithBootloader::setUserDataCommands(quint8 readCommand, quint8 writeCommand, int length)
{
    QMutexLocker lock(&m_mutex);
    m_userDataRead = readCommand;
    m_userDataWrite = writeCommand;
    m_userDataLength = length;
    m_eraseCountAtWrite = m_bootloader->eraseCount();
}

bool FtdiSimInstrumentWithBootloader::userDataErased() const
{
    QMutexLocker lock(&m_mutex);
    return isErased();
}

// While no block is named the read command is -1 and nothing counts as erased. With a snapshot of
// 2, an erase count of 3 means erased, until a whole write moves the snapshot to 3.
bool FtdiSimInstrumentWithBootloader::isErased() const
{
    return m_userDataRead >= 0 && m_bootloader->eraseCount() > m_eraseCountAtWrite;
}

bool FtdiSimInstrumentWithBootloader::isBootloaderCommand(quint8 command)
{
    return command >= 0x10 && command <= 0x1C;
}

void FtdiSimInstrumentWithBootloader::resetInput()
{
    QMutexLocker lock(&m_mutex);
    m_input.clear();
}

void FtdiSimInstrumentWithBootloader::received(FtdiSimChannel& channel, const QByteArray& data)
{
    // Cut the input into pieces first; the models answer outside this model's lock.
    // A piece without a model is answered here: its bytes are the reply.
    struct Piece
    {
        FtdiDeviceModel* model;
        QByteArray bytes;
        bool notify;
        Kind kind;
        quint8 command;
        QByteArray payload;
    };
    QList<Piece> pieces;
    Observer observer;
    {
        QMutexLocker lock(&m_mutex);
        // Copied so that the observer can be called after the mutex is released.
        observer = m_observer;
        // Handshake data passes through whole, as its bytes may look like frames or raw commands.
        // This holds only when no earlier bytes are waiting to be completed.
        if (m_bootloader->mode() == FtdiSimBootloader::HandshakeMode && m_input.isEmpty()) {
            pieces.append(Piece{m_bootloader.get(), data, true, Handshake, 0, data});
        } else {
            m_input.append(data);
            int pos = 0;
            while (pos < m_input.size()) {
                const quint8 byte = quint8(m_input.at(pos));
                if (byte == kFrameType) {
                    // The length field sits at the end of the header, so it can't be read before
                    // all 8 bytes are there. Stopping here keeps the bytes for the next write.
                    if (m_input.size() - pos < kFrameHeaderLength)
                        break;
                    // Little-endian: bytes 0x02 0x01 give 2 + 256 = 258, and the whole frame is
                    // 266 bytes.
                    const int length =
                        int(quint8(m_input.at(pos + 6))) | (int(quint8(m_input.at(pos + 7))) << 8);
                    if (m_input.size() - pos < kFrameHeaderLength + length)
                        break;
                    const quint8 command = quint8(m_input.at(pos + 5));
                    const QByteArray frame = m_input.mid(pos, kFrameHeaderLength + length);
                    const QByteArray payload = m_input.mid(pos + kFrameHeaderLength, length);
                    // The bootloader's piece comes first and does not notify; the piece added
                    // below for the same frame does, so the observer hears of it once.
                    if (isBootloaderCommand(command))
                        pieces.append(Piece{m_bootloader.get(), frame, false, Frame, command, QByteArray()});
                    if (command == m_userDataRead && isErased()) {
                        quint32 id = 0;
                        // The reply must carry the request's id. Reading from byte 4 down to byte
                        // 1 undoes the little-endian order: 78 56 34 12 gives 0x12345678.
                        for (int i = 4; i >= 1; --i)
                            id = (id << 8) | quint8(m_input.at(pos + i));
                        pieces.append(Piece{nullptr,
                                            FtdiSimPacketInstrument::packet(
                                                id, 0, QByteArray(m_userDataLength, char(0xFF))),
                                            true, Frame, command, payload});
                    } else {
                        // Only a write of the full block ends the erased state. The snapshot moves
                        // while the input is being cut, so a read later in the same data already
                        // goes to the application, which by then has received the write.
                        if (command == m_userDataWrite && length == m_userDataLength)
                            m_eraseCountAtWrite = m_bootloader->eraseCount();
                        pieces.append(Piece{m_application.get(), frame, true, Frame, command, payload});
                    }
                    pos += kFrameHeaderLength + length;
                } else if (isRawCommand(byte)) {
                    const int length = rawLength(byte);
                    if (m_input.size() - pos < length)
                        break;
                    const QByteArray bytes = m_input.mid(pos, length);
                    pieces.append(Piece{m_bootloader.get(), bytes, true, Raw, byte, bytes.mid(1)});
                    // The second copy is for the application's log and stays silent towards the
                    // observer.
                    pieces.append(Piece{m_application.get(), bytes, false, Raw, byte, QByteArray()});
                    pos += length;
                    // Entering the bootloader: what follows belongs to the handshake.
                    if (byte == 0x04) {
                        // The bootloader gets the command only when the pieces are delivered, so
                        // its mode can't yet show the change here. The rest of this write is
                        // therefore handed over by hand, and nothing is left to cut.
                        if (pos < m_input.size())
                            pieces.append(Piece{m_bootloader.get(), m_input.mid(pos), true, Handshake, 0,
                                                m_input.mid(pos)});
                        pos = m_input.size();
                    }
                } else {
                    // An unknown byte goes to the application alone, and cutting starts again at
                    // the next byte.
                    pieces.append(Piece{m_application.get(), m_input.mid(pos, 1), true, Raw, byte, QByteArray()});
                    ++pos;
                }
            }
            // Drops what became pieces and keeps an incomplete tail.
            m_input.remove(0, pos);
        }
    }
    // With the mutex free, an observer may call back into this object, for instance
    // userDataErased. It is told of a piece before the model acts on it.
    for (const Piece& piece : pieces) {
        if (observer && piece.notify)
            observer(piece.kind, piece.command, piece.payload);
        if (piece.model)
            piece.model->received(channel, piece.bytes);
        else
            channel.queueReply(piece.bytes);
    }
}

// Only the application is polled; the bootloader acts on received bytes and channel events.
qint64 FtdiSimInstrumentWithBootloader::polled(FtdiSimChannel& channel)
{
    return m_application->polled(channel);
}

// The buffer is emptied first, so half a frame from an earlier session can't be joined to new
// bytes.
void FtdiSimInstrumentWithBootloader::opened(FtdiSimChannel& channel)
{
    resetInput();
    m_application->opened(channel);
    m_bootloader->opened(channel);
}

void FtdiSimInstrumentWithBootloader::closed(FtdiSimChannel& channel)
{
    resetInput();
    m_application->closed(channel);
    m_bootloader->closed(channel);
}

void FtdiSimInstrumentWithBootloader::unplugged(FtdiSimChannel& channel)
{
    resetInput();
    m_application->unplugged(channel);
    m_bootloader->unplugged(channel);
}

void FtdiSimInstrumentWithBootloader::purged(FtdiSimChannel& channel, unsigned mask)
{
    resetInput();
    m_application->purged(channel, mask);
    m_bootloader->purged(channel, mask);
}
