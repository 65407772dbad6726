#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QMutex>
#include <functional>

class FtdiSimBootloader;
class FtdiSimPacketInstrument;

// A whole instrument: a family's application firmware (a packet instrument with the family's
// commands) and the bootloader in front of it, behind one channel. While the bootloader runs
// (handshake mode) every byte goes to it. Otherwise the model cuts the program's bytes into
// request frames and raw commands: frames of the bootloader's command set (0x10 to 0x1C: the
// signature read, the page writes, the secondary update) are answered by the bootloader, every
// other frame by the packet instrument, which logs them all (it is made silent for the
// bootloader's commands); raw commands (0x02 to 0x0A, 0x06 and 0x0A with a 36-byte
// text) go to the bootloader, which enters or leaves itself on them, and are logged by the
// packet instrument as raw bytes.
//
// The application's user-data block (its calibration), once named with setUserDataCommands, is
// erased when the bootloader erases the image, as a real bootloader may: from then on the model
// itself answers the block's read command with the block length of 0xFF bytes, until the
// block's write command (with a whole block) reaches the application again.
//
// An observer, when set, is told of every frame, raw command and handshake write, in the thread
// that wrote it (with the bus lock held: it must be quick).
class FtdiSimInstrumentWithBootloader : public FtdiDeviceModel
{
public:
    enum Kind {
        Frame,     // a request frame: its command byte and payload
        Raw,       // a raw command: its byte and its text (if any)
        Handshake  // bytes written while the bootloader runs: command 0, the bytes
    };
    typedef std::function<void(Kind kind, quint8 command, const QByteArray& payload)> Observer;

    FtdiSimInstrumentWithBootloader(const boost::shared_ptr<FtdiSimPacketInstrument>& application,
                                    const boost::shared_ptr<FtdiSimBootloader>& bootloader);
    ~FtdiSimInstrumentWithBootloader() override;

    FtdiSimPacketInstrument& application() const { return *m_application; }
    FtdiSimBootloader& bootloader() const { return *m_bootloader; }

    void setObserver(const Observer& observer);

    // The read and write command of the application's user-data block and its length.
    void setUserDataCommands(quint8 readCommand, quint8 writeCommand, int length);
    // Whether the block reads erased now.
    bool userDataErased() const;

    void received(FtdiSimChannel& channel, const QByteArray& data) override;
    qint64 polled(FtdiSimChannel& channel) override;
    void opened(FtdiSimChannel& channel) override;
    void closed(FtdiSimChannel& channel) override;
    void unplugged(FtdiSimChannel& channel) override;
    void purged(FtdiSimChannel& channel, unsigned mask) override;

private:
    static bool isBootloaderCommand(quint8 command);
    void resetInput();
    // Callers hold m_mutex.
    bool isErased() const;

    boost::shared_ptr<FtdiSimPacketInstrument> m_application;
    boost::shared_ptr<FtdiSimBootloader> m_bootloader;
    mutable QMutex m_mutex;
    Observer m_observer;
    QByteArray m_input;
    int m_userDataRead = -1;
    int m_userDataWrite = -1;
    int m_userDataLength = 0;
    // The bootloader's erase count when the block was last written whole.
    int m_eraseCountAtWrite = 0;
};
