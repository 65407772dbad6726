#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>

class FtdiSimChannel;

// A simulated instrument with its bootloader command set (the command bytes of command set
// variant 1), to stand behind a channel of the simulated FTDI bus. It keeps what it is given:
// the primary image pages, the information page and the secondary image pages, so a test can
// read back what was programmed. It logs every byte it receives and every command it took.
//
// It speaks one of two framings at a time:
// - PacketMode: request frames (0x05, id as 32 bits, command, payload length as 16 bits,
//   payload; little-endian), each answered by a reply packet with a status byte, as the
//   application firmware does;
// - HandshakeMode: command byte, acknowledge, payload, second acknowledge (only after a
//   payload), reply of fixed length, as the bootloader does.
// Raw commands (0x02, 0x03, 0x04, 0x07, 0x08, 0x09; 0x06 and 0x0A with a 36-byte unlock text)
// are taken without any answer in both modes. Entering the bootloader (0x04) switches to
// HandshakeMode; leaving it (0x03) or leaving it for the secondary update (0x07) switches to
// PacketMode.
//
// Commands with an answer: 0x10 erase the image pages, 0x11 data for the page buffer, 0x12
// read the information page (the page and its 2-byte trailer, 0xFF 0xFF unless set), 0x13
// select a page (1-byte index, or 2 bytes high byte first), 0x14 page size (2 bytes, or the
// 4-byte form starting with 0xFF when the unlock flag is on or the long form is asked for),
// 0x15 select the information page, 0x16 nothing, 0x17 commit the page buffer to the selected
// page, 0x18 store the page buffer as the information page, 0x19 begin the secondary update
// (2-byte reply), 0x1A secondary page (page number 16 bits low byte first, then the page),
// 0x1B erase a secondary sector (16 bits, low byte first), 0x1C finish the secondary update.
// While the write unlock is required and was not given, 0x10, 0x17 and 0x18 answer status 3.
// Erasing the image (0x10) erases the user-data block too (every byte 0xFF), as a real
// bootloader may, unless setUserDataErased(false) says otherwise.
// An unknown command answers status 1; setStatus forces a status for one command (0, 91 and
// 92 are success codes and let the command do its work).
class FtdiSimBootloader : public FtdiDeviceModel
{
public:
    enum Mode { PacketMode, HandshakeMode };

    // One command as the model took it.
    struct Command
    {
        quint8 command;
        QByteArray payload;
        bool raw;
    };

    static const int UnlockTextLength = 36;

    explicit FtdiSimBootloader(int pageSize = 256, Mode mode = PacketMode);
    ~FtdiSimBootloader() override;

    void setMode(Mode mode);
    Mode mode() const;

    void setPageSize(int pageSize);
    void setLongPageSizeReply(bool on);
    void setUnlockRequired(bool on);
    void setTwoBytePageIndex(bool on);
    // Payload length of 0x1A in HandshakeMode is 2 + this.
    void setSecondaryPageSize(int pageSize);
    void setUnlockTexts(const QByteArray& enterText, const QByteArray& writeText);
    void setStatus(quint8 command, quint8 status);
    void clearStatus(quint8 command);
    // While muted, request frames with the command code are logged but neither carried out
    // nor answered (PacketMode): an instrument that stops answering.
    void setMuted(quint8 command, bool muted);

    // A user-data block the application firmware answers in PacketMode: readCommand replies
    // with the block, writeCommand stores its payload as the block.
    void setUserData(quint8 readCommand, quint8 writeCommand, const QByteArray& block);
    QByteArray userData() const;
    // Whether erasing the image erases the user-data block; on at first.
    void setUserDataErased(bool on);

    void setInformationPage(const QByteArray& page);
    QByteArray informationPage() const;
    void setInformationTrailer(const QByteArray& trailer);

    // What the program sent.
    QList<Command> commands() const;
    QByteArray commandBytes() const; // the command byte of each command, in order
    QByteArray receivedBytes() const;
    void clearLog();

    // What the instrument holds.
    QMap<int, QByteArray> pages() const;
    // Pages 0 to the highest written, one after the other; pages never written read 0xFF.
    QByteArray programmedImage() const;
    int eraseCount() const;
    QMap<int, QByteArray> secondaryPages() const;
    QList<int> erasedSectors() const;
    bool enterUnlocked() const;
    bool writeUnlocked() const;
    bool secondaryFinished() const;

    void received(FtdiSimChannel& channel, const QByteArray& data) override;
    void opened(FtdiSimChannel& channel) override;
    void closed(FtdiSimChannel& channel) override;
    void purged(FtdiSimChannel& channel, unsigned mask) override;
    void unplugged(FtdiSimChannel& channel) override;

private:
    static bool isRawCommand(quint8 command);
    static int rawPayloadLength(quint8 command);
    static bool isSuccess(quint8 status);

    // Callers hold m_mutex.
    void resetInput();
    int handshakePayloadLength(quint8 command) const;
    bool knows(quint8 command) const;
    quint8 precheck(quint8 command) const;
    QByteArray execute(quint8 command, const QByteArray& payload);
    void executeRaw(quint8 command, const QByteArray& payload);
    void receivePackets(FtdiSimChannel& channel);
    void receiveHandshake(FtdiSimChannel& channel, char byte);

    mutable QMutex m_mutex;
    Mode m_mode;
    int m_pageSize;
    bool m_longPageSizeReply;
    bool m_unlockRequired;
    bool m_twoBytePageIndex;
    int m_secondaryPageSize;
    QByteArray m_enterText;
    QByteArray m_writeText;
    QMap<quint8, quint8> m_forcedStatus;
    QSet<quint8> m_muted;
    QByteArray m_informationPage;
    int m_userDataRead;
    int m_userDataWrite;
    QByteArray m_userData;
    bool m_userDataErased;
    QByteArray m_trailer;

    QList<Command> m_commands;
    QByteArray m_receivedBytes;

    QMap<int, QByteArray> m_pages;
    QByteArray m_pageBuffer;
    int m_selectedPage;
    int m_eraseCount;
    QMap<int, QByteArray> m_secondaryPages;
    QList<int> m_erasedSectors;
    bool m_enterUnlocked;
    bool m_writeUnlocked;
    bool m_secondaryFinished;

    // Input in progress.
    QByteArray m_input;    // PacketMode: bytes not yet taken
    bool m_inCommand;      // a command waits for its payload
    quint8 m_current;
    int m_payloadLength;
    QByteArray m_payload;
};
