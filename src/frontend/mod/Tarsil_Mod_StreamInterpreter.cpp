/*
 * Decodes each stream packet into a reading in volts and hands it to the registered observers. The
 * stream itself gets back only the loop and end flags, set in interpret. Observers are told in the
 * order they registered, before the end flag is set. The observers are not owned; the destructor
 * tells those still registered that the interpreter is going.
 */
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"

Tarsil_Mod_StreamInterpreter::Tarsil_Mod_StreamInterpreter() {}

Tarsil_Mod_StreamInterpreter::~Tarsil_Mod_StreamInterpreter()
{
    const QList<IResultObserver*> observers = m_observers;
    for (IResultObserver* observer : observers)
        observer->interpreterDestroyed(this);
}

void Tarsil_Mod_StreamInterpreter::configure(const Tarsil_Mod_DriverSampling& sampling)
{
    m_sampling = sampling;
}

void Tarsil_Mod_StreamInterpreter::addResultObserver(IResultObserver* observer)
{
    if (observer && !m_observers.contains(observer))
        m_observers.append(observer);
}

void Tarsil_Mod_StreamInterpreter::removeResultObserver(IResultObserver* observer)
{
    m_observers.removeAll(observer);
}

void Tarsil_Mod_StreamInterpreter::interpret(StreamData& out, double startTime,
                                             const QByteArray& packet)
{
    Q_UNUSED(startTime);
    out.setLoop(false);
    if (packet.isEmpty())
        return; // no status byte: nothing to decode, nothing to end
    const quint8 status = quint8(packet.at(0));
    const bool end = (status & EndBit) != 0;
    const bool supplyOn = (status & SupplyOnBit) != 0;
    if (packet.size() == PacketLength) {
        QMap<int, double> reading;
        for (int i = 0; i < ChannelCount; ++i) {
            const int offset = 1 + 2 * i;
            // The low byte comes first and the cast to qint16 restores the sign: bytes 00 40 give
            // 16384, or 5.7 V, and 00 C0 give -16384, or -5.7 V.
            const qint16 raw = qint16(quint16(quint8(packet.at(offset)) |
                                              (quint16(quint8(packet.at(offset + 1))) << 8)));
            reading.insert(i, raw * VoltsPerCount);
        }
        // Over a copy: an observer may register or unregister while it is told.
        const QList<IResultObserver*> observers = m_observers;
        for (IResultObserver* observer : observers)
            observer->newResult(reading, supplyOn);
    }
    out.setEnd(end);
}
