/*
 * Plays an instrument's bootloader behind a simulated FTDI channel by parsing the received byte
 * stream. received() collects bytes across calls and cuts them into commands according to the
 * current mode. Commands with an answer go through precheck() and execute(), silent ones through
 * executeRaw(), which may switch the mode for the bytes that follow. The setters shape the
 * answers, and the getters return copies of what was logged and programmed. One mutex guards all
 * of this state.
 */
#include "sim/FtdiSimBootloader.h"

#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QMutexLocker>

// The in-class value is just a declaration before C++17; this definition is needed where the
// constant is bound to a reference.
const int FtdiSimBootloader::UnlockTextLength;

namespace {

const quint8 kFrameType = 0x05;
// Type 1, id 4, command 1 and length 2 bytes.
const int kFrameHeaderLength = 8;

// The caller makes sure both bytes are there. The quint8 casts stop bytes from 0x80 up from being
// sign-extended: 0x34 0x12 gives 0x1234.
int readLE16(const QByteArray& bytes, int pos)
{
    return int(quint8(bytes.at(pos))) | (int(quint8(bytes.at(pos + 1))) << 8);
}

quint32 readLE32(const QByteArray& bytes, int pos)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(pos + i));
    return value;
}

} // namespace

// The user-data commands start at -1, which no command byte equals, so they stay off until
// setUserData is called.
FtdiSimBootloader::FtdiSimBootloader(int pageSize, Mode mode)
    : m_mode(mode), m_pageSize(pageSize), m_longPageSizeReply(false), m_unlockRequired(false),
      m_twoBytePageIndex(false), m_secondaryPageSize(0), m_userDataRead(-1),
      m_userDataWrite(-1), m_userDataErased(true), m_trailer(2, char(0xFF)), m_selectedPage(0),
      m_eraseCount(0), m_enterUnlocked(false), m_writeUnlocked(false), m_secondaryFinished(false),
      m_inCommand(false), m_current(0), m_payloadLength(0)
{
}

FtdiSimBootloader::~FtdiSimBootloader() = default;

// Input in progress is kept, so bytes still waiting are read in the new mode.
void FtdiSimBootloader::setMode(Mode mode)
{
    QMutexLocker lock(&m_mutex);
    m_mode = mode;
}

FtdiSimBootloader::Mode FtdiSimBootloader::mode() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

// Sets the payload length of 0x11 in HandshakeMode and the sizes in the replies. Pages already
// stored keep their length.
void FtdiSimBootloader::setPageSize(int pageSize)
{
    QMutexLocker lock(&m_mutex);
    m_pageSize = pageSize;
}

void FtdiSimBootloader::setLongPageSizeReply(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_longPageSizeReply = on;
}

void FtdiSimBootloader::setUnlockRequired(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_unlockRequired = on;
}

void FtdiSimBootloader::setTwoBytePageIndex(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_twoBytePageIndex = on;
}

void FtdiSimBootloader::setSecondaryPageSize(int pageSize)
{
    QMutexLocker lock(&m_mutex);
    m_secondaryPageSize = pageSize;
}

void FtdiSimBootloader::setUnlockTexts(const QByteArray& enterText, const QByteArray& writeText)
{
    QMutexLocker lock(&m_mutex);
    m_enterText = enterText;
    m_writeText = writeText;
}

// In PacketMode these two codes are tested before the bootloader's own, so a code from 0x10 to
// 0x1C given here hides that command.
void FtdiSimBootloader::setUserData(quint8 readCommand, quint8 writeCommand, const QByteArray& block)
{
    QMutexLocker lock(&m_mutex);
    m_userDataRead = readCommand;
    m_userDataWrite = writeCommand;
    m_userData = block;
}

QByteArray FtdiSimBootloader::userData() const
{
    QMutexLocker lock(&m_mutex);
    return m_userData;
}

void FtdiSimBootloader::setUserDataErased(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_userDataErased = on;
}

// The forced status replaces the write-unlock check too: with 0 forced, 0x17 works without the
// unlock. Codes outside the known and user-data commands still answer 1.
void FtdiSimBootloader::setStatus(quint8 command, quint8 status)
{
    QMutexLocker lock(&m_mutex);
    m_forcedStatus.insert(command, status);
}

void FtdiSimBootloader::setMuted(quint8 command, bool muted)
{
    QMutexLocker lock(&m_mutex);
    if (muted)
        m_muted.insert(command);
    else
        m_muted.remove(command);
}

void FtdiSimBootloader::clearStatus(quint8 command)
{
    QMutexLocker lock(&m_mutex);
    m_forcedStatus.remove(command);
}

void FtdiSimBootloader::setInformationPage(const QByteArray& page)
{
    QMutexLocker lock(&m_mutex);
    m_informationPage = page;
}

QByteArray FtdiSimBootloader::informationPage() const
{
    QMutexLocker lock(&m_mutex);
    return m_informationPage;
}

void FtdiSimBootloader::setInformationTrailer(const QByteArray& trailer)
{
    QMutexLocker lock(&m_mutex);
    m_trailer = trailer;
}

QList<FtdiSimBootloader::Command> FtdiSimBootloader::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

QByteArray FtdiSimBootloader::commandBytes() const
{
    QMutexLocker lock(&m_mutex);
    QByteArray bytes;
    for (const Command& command : m_commands)
        bytes.append(char(command.command));
    return bytes;
}

QByteArray FtdiSimBootloader::receivedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_receivedBytes;
}

void FtdiSimBootloader::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_commands.clear();
    m_receivedBytes.clear();
}

QMap<int, QByteArray> FtdiSimBootloader::pages() const
{
    QMutexLocker lock(&m_mutex);
    return m_pages;
}

// With 256-byte pages and just 0 and 2 written, the result is 768 bytes with 0xFF in the middle
// third. Stored pages are joined at their own length, so a page of another size shifts those after
// it.
QByteArray FtdiSimBootloader::programmedImage() const
{
    QMutexLocker lock(&m_mutex);
    QByteArray image;
    if (m_pages.isEmpty())
        return image;
    const int last = m_pages.lastKey();
    for (int i = 0; i <= last; ++i)
        image.append(m_pages.value(i, QByteArray(m_pageSize, char(0xFF))));
    return image;
}

int FtdiSimBootloader::eraseCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_eraseCount;
}

QMap<int, QByteArray> FtdiSimBootloader::secondaryPages() const
{
    QMutexLocker lock(&m_mutex);
    return m_secondaryPages;
}

QList<int> FtdiSimBootloader::erasedSectors() const
{
    QMutexLocker lock(&m_mutex);
    return m_erasedSectors;
}

bool FtdiSimBootloader::enterUnlocked() const
{
    QMutexLocker lock(&m_mutex);
    return m_enterUnlocked;
}

bool FtdiSimBootloader::writeUnlocked() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeUnlocked;
}

bool FtdiSimBootloader::secondaryFinished() const
{
    QMutexLocker lock(&m_mutex);
    return m_secondaryFinished;
}

// These bytes are outside the range of knows(), so a command is either silent or answered.
bool FtdiSimBootloader::isRawCommand(quint8 command)
{
    switch (command) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
        return true;
    default:
        return false;
    }
}

int FtdiSimBootloader::rawPayloadLength(quint8 command)
{
    return command == 0x06 || command == 0x0A ? UnlockTextLength : 0;
}

bool FtdiSimBootloader::isSuccess(quint8 status)
{
    return status == 0 || status == 91 || status == 92;
}

// The range includes 0x15 and 0x16, which are acknowledged but change nothing.
bool FtdiSimBootloader::knows(quint8 command) const
{
    return command >= 0x10 && command <= 0x1C;
}

// HandshakeMode sends no length, so these values must match what the program sends, or payload
// bytes would be taken for commands. With a secondary page size of 256, 0x1A takes 258 bytes.
int FtdiSimBootloader::handshakePayloadLength(quint8 command) const
{
    switch (command) {
    case 0x11:
        return m_pageSize;
    case 0x13:
        return m_twoBytePageIndex ? 2 : 1;
    case 0x1A:
        return 2 + m_secondaryPageSize;
    case 0x1B:
        return 2;
    default:
        return 0;
    }
}

// Runs before a command has any effect. A forced status comes first; otherwise the writing
// commands need the unlock when it is required.
quint8 FtdiSimBootloader::precheck(quint8 command) const
{
    if (m_forcedStatus.contains(command))
        return m_forcedStatus.value(command);
    const bool writes = command == 0x10 || command == 0x17 || command == 0x18;
    if (writes && m_unlockRequired && !m_writeUnlocked)
        return 3;
    return 0;
}

// Carries out a command and returns its reply data without the status byte, which the caller adds
// for its framing. Payload lengths are checked here because a PacketMode frame may carry any
// length.
QByteArray FtdiSimBootloader::execute(quint8 command, const QByteArray& payload)
{
    switch (command) {
    case 0x10:
        m_pages.clear();
        ++m_eraseCount;
        // fill() keeps the block's length, so it still reads back at full size.
        if (m_userDataErased)
            m_userData.fill(char(0xFF));
        break;
    case 0x11:
        // Held until the next 0x11. Both 0x17 and 0x18 take their data from this buffer and leave
        // it unchanged.
        m_pageBuffer = payload;
        break;
    case 0x12: {
        // The page is cut or padded to the page size: 40 stored bytes with a page size of 256 give
        // 40 + 216 of 0xFF, then the trailer.
        QByteArray page = m_informationPage.left(m_pageSize);
        page.append(QByteArray(m_pageSize - page.size(), char(0xFF)));
        return page + m_trailer;
    }
    case 0x13:
        // Two bytes come high byte first, so 0x01 0x02 selects page 258. An empty payload keeps
        // the current selection.
        if (payload.size() >= 2)
            m_selectedPage = int(quint8(payload.at(0))) * 256 + int(quint8(payload.at(1)));
        else if (payload.size() == 1)
            m_selectedPage = int(quint8(payload.at(0)));
        break;
    case 0x14: {
        QByteArray reply;
        // A page size of 256 answers 0x01 0x00 in the short form. The long form puts 0xFF before
        // it and the unlock flag after it.
        if (m_longPageSizeReply || m_unlockRequired)
            reply.append(char(0xFF));
        reply.append(char((m_pageSize >> 8) & 0xFF));
        reply.append(char(m_pageSize & 0xFF));
        if (m_longPageSizeReply || m_unlockRequired)
            reply.append(char(m_unlockRequired ? 0x01 : 0x00));
        return reply;
    }
    case 0x17:
        // The selection doesn't advance by itself, so a second commit without a new 0x13 replaces
        // the same page.
        m_pages.insert(m_selectedPage, m_pageBuffer);
        break;
    case 0x18:
        m_informationPage = m_pageBuffer;
        break;
    case 0x19:
        return QByteArray(2, '\0');
    case 0x1A:
        // Here the page number has its low byte first, unlike 0x13. The rest of the payload is
        // stored at whatever length it has.
        if (payload.size() >= 2)
            m_secondaryPages.insert(readLE16(payload, 0), payload.mid(2));
        break;
    case 0x1B:
        if (payload.size() >= 2)
            m_erasedSectors.append(readLE16(payload, 0));
        break;
    case 0x1C:
        m_secondaryFinished = true;
        break;
    default:
        break;
    }
    return QByteArray();
}

// Logs and carries out a silent command. The mode it sets holds from the next byte on, even within
// the same received block.
void FtdiSimBootloader::executeRaw(quint8 command, const QByteArray& payload)
{
    m_commands.append(Command{command, payload, true});
    switch (command) {
    // Leaving this way withdraws the write unlock, while 0x07 below keeps it.
    case 0x03:
        m_mode = PacketMode;
        m_writeUnlocked = false;
        break;
    case 0x04:
        m_mode = HandshakeMode;
        break;
    case 0x06:
        // With no text set, any payload of the full length unlocks. A wrong text also takes back
        // an unlock given earlier.
        m_enterUnlocked = m_enterText.isEmpty() || payload == m_enterText;
        break;
    case 0x07:
        m_mode = PacketMode;
        break;
    case 0x0A:
        m_writeUnlocked = m_writeText.isEmpty() || payload == m_writeText;
        break;
    default:
        break;
    }
}

// Drops a half-received command so that its remains aren't joined to the next bytes. The mode, the
// log and the programmed contents stay.
void FtdiSimBootloader::resetInput()
{
    m_input.clear();
    m_inCommand = false;
    m_payload.clear();
}

void FtdiSimBootloader::opened(FtdiSimChannel&)
{
    QMutexLocker lock(&m_mutex);
    resetInput();
}

void FtdiSimBootloader::closed(FtdiSimChannel&)
{
    QMutexLocker lock(&m_mutex);
    resetInput();
}

void FtdiSimBootloader::unplugged(FtdiSimChannel&)
{
    QMutexLocker lock(&m_mutex);
    resetInput();
}

// The mask is ignored: a purge in either direction drops the input.
void FtdiSimBootloader::purged(FtdiSimChannel&, unsigned)
{
    QMutexLocker lock(&m_mutex);
    resetInput();
}

void FtdiSimBootloader::received(FtdiSimChannel& channel, const QByteArray& data)
{
    // Called with the bus lock held; queueReply takes it again (it is recursive).
    QMutexLocker lock(&m_mutex);
    m_receivedBytes.append(data);
    // The front may still hold the start of a frame from an earlier call.
    m_input.append(data);

    int pos = 0;
    while (pos < m_input.size()) {
        if (m_inCommand) {
            // Takes no more than the payload still lacks. A 256-byte page arriving in blocks of 64
            // fills up over four calls, and bytes beyond it are parsed as the next command.
            const int take = qMin(m_payloadLength - m_payload.size(), m_input.size() - pos);
            m_payload.append(m_input.mid(pos, take));
            pos += take;
            if (m_payload.size() < m_payloadLength)
                break;
            m_inCommand = false;
            if (isRawCommand(m_current)) {
                executeRaw(m_current, m_payload);
                continue;
            }
            // A handshake command with its payload: second acknowledge, then the reply.
            m_commands.append(Command{m_current, m_payload, false});
            // precheck() ran when the command byte came, so the command is carried out here
            // whatever this status is.
            const quint8 forced = m_forcedStatus.value(m_current, 0);
            const QByteArray reply = execute(m_current, m_payload);
            channel.queueReply(QByteArray(1, char(forced)) + reply);
            continue;
        }

        const quint8 byte = quint8(m_input.at(pos));
        // In HandshakeMode 0x05 has no such meaning and is handled as an ordinary command byte.
        if (m_mode == PacketMode && byte == kFrameType) {
            // Leaving the loop without moving pos keeps the incomplete frame in m_input, to be
            // parsed again from its type byte when more data comes.
            if (m_input.size() - pos < kFrameHeaderLength)
                break;
            // A 0x13 frame with a one-byte index has length 1 and takes 8 + 1 = 9 bytes.
            const int length = readLE16(m_input, pos + 6);
            if (m_input.size() - pos < kFrameHeaderLength + length)
                break;
            const quint32 id = readLE32(m_input, pos + 1);
            const quint8 command = quint8(m_input.at(pos + 5));
            const QByteArray payload = m_input.mid(pos + kFrameHeaderLength, length);
            // The frame is consumed before the branches below, since each of them goes straight on
            // to the next input.
            pos += kFrameHeaderLength + length;
            m_commands.append(Command{command, payload, false});
            if (m_muted.contains(command))
                continue; // logged, never answered
            if (command == m_userDataRead || command == m_userDataWrite) {
                // A forced failure status answers without data and leaves the block as it was.
                const quint8 status = m_forcedStatus.value(command, 0);
                if (isSuccess(status) && command == m_userDataWrite)
                    m_userData = payload;
                const QByteArray reply = isSuccess(status) && command == m_userDataRead ? m_userData : QByteArray();
                channel.queueReply(FtdiSimPacketInstrument::packet(id, status, reply));
                continue;
            }
            if (!knows(command)) {
                channel.queueReply(FtdiSimPacketInstrument::packet(id, 1, QByteArray()));
                continue;
            }
            // The request's id goes back in the reply, so the program can match the two. A refused
            // command is logged but not carried out.
            const quint8 status = precheck(command);
            const QByteArray reply = isSuccess(status) ? execute(command, payload) : QByteArray();
            channel.queueReply(FtdiSimPacketInstrument::packet(id, status, reply));
            continue;
        }

        ++pos;
        // Tested ahead of the mode, so these commands work in both. After 0x04 followed by 0x14 in
        // one block, the 0x14 is already read as a handshake command.
        if (isRawCommand(byte)) {
            m_current = byte;
            m_payloadLength = rawPayloadLength(byte);
            m_payload.clear();
            if (m_payloadLength > 0)
                m_inCommand = true;
            else
                executeRaw(byte, QByteArray());
            continue;
        }
        if (m_mode == PacketMode) {
            // A stray byte outside a frame: logged, never answered.
            m_commands.append(Command{byte, QByteArray(), true});
            continue;
        }

        // HandshakeMode: the command byte is acknowledged at once.
        if (!knows(byte)) {
            m_commands.append(Command{byte, QByteArray(), false});
            channel.queueReply(QByteArray(1, char(1)));
            continue;
        }
        // A refused command doesn't wait for its payload: the bytes after it are read as new
        // commands, so the sender has to stop at the failure status.
        const quint8 status = precheck(byte);
        if (!isSuccess(status)) {
            m_commands.append(Command{byte, QByteArray(), false});
            channel.queueReply(QByteArray(1, char(status)));
            continue;
        }
        m_current = byte;
        m_payloadLength = handshakePayloadLength(byte);
        m_payload.clear();
        // The first acknowledge goes out now. The command is logged and carried out once its
        // payload is complete.
        if (m_payloadLength > 0) {
            channel.queueReply(QByteArray(1, char(status)));
            m_inCommand = true;
            continue;
        }
        m_commands.append(Command{byte, QByteArray(), false});
        // Without a payload there is a single acknowledge, sent together with the reply data.
        channel.queueReply(QByteArray(1, char(status)) + execute(byte, QByteArray()));
    }
    // What remains is at most an incomplete frame, because a partial handshake or raw payload has
    // moved to m_payload.
    m_input.remove(0, pos);
}
