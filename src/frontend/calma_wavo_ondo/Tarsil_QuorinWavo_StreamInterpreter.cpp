/*
 * Decodes one sample per packet and counts the packets down to find the end of the run. configure
 * has to run before each run, since interpret uses up the count and converts the current with the
 * calibration stored there.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"

#include "plot/StreamData.h"

#include <QVector>

#include <limits>

constexpr double Tarsil_QuorinWavo_StreamInterpreter::SamplePeriod;

Tarsil_QuorinWavo_StreamInterpreter::Tarsil_QuorinWavo_StreamInterpreter() : m_remainingPackets(0) {}

Tarsil_QuorinWavo_StreamInterpreter::~Tarsil_QuorinWavo_StreamInterpreter() {}

void Tarsil_QuorinWavo_StreamInterpreter::configure(int packetCount,
                                                   const QuorinDriver_Wavo_CurrentCalibration& calibration)
{
    m_remainingPackets = packetCount;
    m_calibration = calibration;
}

void Tarsil_QuorinWavo_StreamInterpreter::interpret(StreamData& out, double startTime,
                                                   const QByteArray& packet)
{
    const double time = startTime + SamplePeriod;
    // With a count of 3 the packets leave 2, 1 and 0, and the third sets the end. Further packets
    // count on below zero without setting it again; the guard stops at the smallest int, where
    // another decrement would overflow.
    if (m_remainingPackets > std::numeric_limits<int>::min())
        --m_remainingPackets;
    out.setEnd(m_remainingPackets == 0);
    out.setLoop(false);
    if (packet.size() != PacketSize) {
        // The time does not advance for a packet that delivers no sample.
        out.setEndTime(startTime);
        return;
    }
    const uchar* const b = reinterpret_cast<const uchar*>(packet.constData());
    // Low byte first; the cast to qint16 restores the sign: FE FF gives 0xFFFE, which is -2.
    const int raw = qint16(quint16(b[0] | (b[1] << 8)));
    // Each byte is widened to unsigned before its shift, so a high byte of 0x80 or more cannot
    // overflow an int. 10 27 00 00 gives 10000 mV, delivered as 10 V.
    const qint32 millivolts = qint32(quint32(b[2]) | (quint32(b[3]) << 8) | (quint32(b[4]) << 16) |
                                     (quint32(b[5]) << 24));
    const QVector<double> x(1, time);
    out.setX(OutputCurrent, x);
    out.setY(OutputCurrent, QVector<double>(1, m_calibration.currentFromRaw(raw, millivolts)));
    out.setStartOffset(OutputCurrent, 0.0);
    out.setX(OutputVoltage, x);
    out.setY(OutputVoltage, QVector<double>(1, millivolts * 0.001));
    out.setStartOffset(OutputVoltage, 0.0);
    out.setEndTime(time);
}
