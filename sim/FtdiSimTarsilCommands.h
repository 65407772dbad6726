// The command sets of the Tarsil families (Tarsil I, Tarsil Mod, Tarsil II) for the simulated
// packet instrument.
#pragma once

#include "sim/FtdiSimPacketInstrument.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <functional>
#include <memory>

// A simulated Tarsil instrument's memory of its parameter blocks, with the handlers that serve
// the family's commands from it:
// - a write command stores its payload as the block that the matching read command returns;
// - a read command answers the stored block (at first the block of the value class's defaults);
// - an action command (start/stop/clear, supply on/off) answers status 0 without data;
// - a write whose payload does not have the block's length is refused with status 1, and so is
//   every code outside the family's table (the instrument's default handler).
// Handlers run in the thread that writes to the simulated bus; the blocks are guarded by a
// mutex, so a test may read and change them at any time.
class FtdiSimTarsilCommands : public std::enable_shared_from_this<FtdiSimTarsilCommands>
{
public:
    typedef std::shared_ptr<FtdiSimTarsilCommands> Ptr;

    // The command sets of the three families, with their default blocks.
    static Ptr tarsil1();
    static Ptr tarsilMod();
    static Ptr tarsil2();

    // Adds a handler per command code of the family to the instrument. The instrument keeps a
    // reference to the command set.
    void install(FtdiSimPacketInstrument& instrument);

    // The block that the read command returns now; setBlock replaces it (for example the
    // Tarsil Mod extension type behind 0x41, or a calibration block).
    QByteArray block(quint8 readCommand) const;
    void setBlock(quint8 readCommand, const QByteArray& block);

    // Told of every write and action command the set accepts, with its payload, once the
    // block is stored: the instrument's inputs follow its outputs through it. Called in the
    // thread of the request, without the set's lock; one observer, a later one replaces it.
    typedef std::function<void(quint8 command, const QByteArray& payload)> Observer;
    void setObserver(const Observer& observer);

private:
    FtdiSimTarsilCommands() = default;

    void addRead(quint8 readCommand, const QByteArray& initialBlock);
    void addWrite(quint8 writeCommand, quint8 readCommand);
    void addAction(quint8 command, int payloadLength);

    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);

    mutable QMutex m_mutex;
    QHash<quint8, QByteArray> m_blocks;  // read command -> stored block
    QHash<quint8, quint8> m_writes;      // write command -> read command of its block
    QHash<quint8, int> m_actions;        // action command -> payload length
    Observer m_observer;
};
