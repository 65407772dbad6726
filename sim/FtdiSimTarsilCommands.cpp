/*
 * Answers the instrument's commands from three tables: stored blocks by read command, writes
 * pointing at the block they replace, and actions with their payload length. A factory function
 * fills the tables for one family, then install() registers one handler per code, and each request
 * ends up in handle(). Accepted writes and actions are passed on to the observer. One mutex guards
 * the tables and the observer, and it is released before the observer runs.
 */
#include "sim/FtdiSimTarsilCommands.h"

#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/mod/Tarsil_Mod_DriverExtension.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"

#include <QMutexLocker>

namespace {

// The same status answers an unknown code and a payload of the wrong length.
const quint8 StatusNotRecognised = 1;

} // namespace

FtdiSimTarsilCommands::Ptr FtdiSimTarsilCommands::tarsil1()
{
    Ptr set(new FtdiSimTarsilCommands);
    // The default block does more than supply the first answer: its size is the payload length
    // that the matching write command must have.
    set->addRead(0x40, Tarsil_I_DriverSampling().toRawData());
    set->addRead(0x41, Tarsil_I_DriverStopwatch().toRawData());
    set->addRead(0x42, Tarsil_I_DriverPWM().toRawData());
    set->addRead(0x43, Tarsil_I_DriverDAC().toRawData());
    set->addRead(0x44, Tarsil_I_DriverUserData().toRawData());
    set->addWrite(0x20, 0x40); // start a sampling run with its setup
    set->addWrite(0x21, 0x41); // start a stopwatch run with its setup
    // The one action here that carries a payload: a single byte, which the simulated inputs take
    // as the mask of counters to clear.
    set->addAction(0x22, 1);   // clear counters
    set->addWrite(0x23, 0x42);
    set->addWrite(0x24, 0x43);
    set->addWrite(0x25, 0x44);
    set->addAction(0x26, 0); // stop
    return set;
}

FtdiSimTarsilCommands::Ptr FtdiSimTarsilCommands::tarsilMod()
{
    Ptr set(new FtdiSimTarsilCommands);
    set->addRead(0x40, Tarsil_Mod_DriverSampling().toRawData());
    // One zero byte, so a block set later for another extension type takes its place under the
    // same code.
    set->addRead(0x41, QByteArray(1, '\0')); // no extension fitted
    set->addWrite(0x20, 0x40); // start the stream with its setup
    set->addAction(0x21, 0);   // stop the stream
    set->addAction(0x22, 0);   // extension board supply on
    set->addAction(0x23, 0);   // extension board supply off
    return set;
}

FtdiSimTarsilCommands::Ptr FtdiSimTarsilCommands::tarsil2()
{
    Ptr set(new FtdiSimTarsilCommands);
    set->addRead(0x40, Tarsil_II_DriverSampling().toRawData());
    set->addRead(0x41, Tarsil_II_DriverStopwatch().toRawData());
    set->addRead(0x42, Tarsil_II_DriverPWMFrequency().toRawData());
    // 0x43 and 0x44 are separate blocks, one for each PWM output, that start out equal; 0x45 and
    // 0x46 do the same for the two generators.
    set->addRead(0x43, Tarsil_II_DriverPWM().toRawData(false));
    set->addRead(0x44, Tarsil_II_DriverPWM().toRawData(false));
    set->addRead(0x45, Tarsil_II_DriverDAC().toRawData());
    set->addRead(0x46, Tarsil_II_DriverDAC().toRawData());
    set->addRead(0x47, Tarsil_II_DriverTriggerLevel().toRawData());
    set->addRead(0x48, Tarsil_II_DriverUserData().toRawData());
    set->addRead(0x49, Tarsil_II_DriverDACCalibration().toRawData());
    set->addWrite(0x20, 0x40); // start a sampling run with its setup
    set->addWrite(0x21, 0x41); // start a stopwatch run with its setup
    set->addWrite(0x22, 0x42);
    set->addWrite(0x23, 0x43);
    set->addWrite(0x24, 0x44);
    set->addWrite(0x25, 0x45);
    set->addWrite(0x26, 0x46);
    set->addWrite(0x27, 0x47);
    // The last two writes cross over: 0x28 belongs to block 0x49 and 0x29 to block 0x48, so the
    // read code can't be derived from the write code by a fixed distance.
    set->addWrite(0x28, 0x49);
    set->addWrite(0x29, 0x48);
    set->addAction(0x2A, 0); // follows every change of the PWM outputs
    set->addAction(0x2B, 0); // clear counters
    set->addAction(0x2C, 0); // stop
    return set;
}

void FtdiSimTarsilCommands::addRead(quint8 readCommand, const QByteArray& initialBlock)
{
    m_blocks.insert(readCommand, initialBlock);
}

// The read command must have a block of its own from addRead(); without one the expected length
// would be 0.
void FtdiSimTarsilCommands::addWrite(quint8 writeCommand, quint8 readCommand)
{
    m_writes.insert(writeCommand, readCommand);
}

void FtdiSimTarsilCommands::addAction(quint8 command, int payloadLength)
{
    m_actions.insert(command, payloadLength);
}

// Needs a set owned by a shared_ptr, as the factory functions return it, because of
// shared_from_this(). Only codes in the tables at this moment get a handler.
void FtdiSimTarsilCommands::install(FtdiSimPacketInstrument& instrument)
{
    // The instrument's handlers share the command set, so it lives as long as they do.
    const Ptr self = shared_from_this();
    QList<quint8> codes;
    {
        QMutexLocker lock(&m_mutex);
        // The codes are copied so that the lock is free again before the instrument is called.
        codes = m_blocks.keys() + m_writes.keys() + m_actions.keys();
    }
    for (quint8 code : codes) {
        instrument.setHandler(code, [self](const FtdiSimPacketInstrument::Request& request) {
            return self->handle(request);
        });
    }
}

FtdiSimPacketInstrument::Reply
FtdiSimTarsilCommands::handle(const FtdiSimPacketInstrument::Request& request)
{
    typedef FtdiSimPacketInstrument::Reply Reply;
    Observer observer;
    {
        QMutexLocker lock(&m_mutex);
        const quint8 code = request.command;
        // A read is answered whatever its payload holds, and the observer does not hear of it.
        if (m_blocks.contains(code))
            return Reply::answer(m_blocks.value(code));
        if (m_writes.contains(code)) {
            const quint8 readCommand = m_writes.value(code);
            // Compared with the block as it is now, so a setBlock() of another size also changes
            // the length that writes must have.
            if (request.payload.size() != m_blocks.value(readCommand).size())
                return Reply::answer(QByteArray(), StatusNotRecognised);
            m_blocks.insert(readCommand, request.payload);
        } else if (!m_actions.contains(code) || request.payload.size() != m_actions.value(code)) {
            return Reply::answer(QByteArray(), StatusNotRecognised);
        }
        // A copy lets the observer run unlocked. It may then call block() or setBlock(), which
        // would deadlock on this non-recursive mutex otherwise.
        observer = m_observer;
    }
    if (observer)
        observer(request.command, request.payload);
    return Reply::answer();
}

QByteArray FtdiSimTarsilCommands::block(quint8 readCommand) const
{
    QMutexLocker lock(&m_mutex);
    // A code without a block gives an empty array.
    return m_blocks.value(readCommand);
}

void FtdiSimTarsilCommands::setBlock(quint8 readCommand, const QByteArray& block)
{
    QMutexLocker lock(&m_mutex);
    // Replaces the block without a length check and without telling the observer.
    m_blocks.insert(readCommand, block);
}

void FtdiSimTarsilCommands::setObserver(const Observer& observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = observer;
}
