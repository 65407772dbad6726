/*
 * Turns one raw packet at a time into time and value columns for each enabled channel. configure
 * has to come first, because interpret scales with the gains and offsets derived there, which are
 * 0.0 until then. interpret changes no member, so each packet is decoded on its own from the start
 * time passed in.
 */
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"

#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"
#include "plot/StreamData.h"

#include <QVector>

const int Tarsil_QuorinTrio_StreamInterpreter::ChannelKeys[3] = {1, 2, 512};

Tarsil_QuorinTrio_StreamInterpreter::Tarsil_QuorinTrio_StreamInterpreter()
    : m_gain{0.0, 0.0, 0.0}, m_offset{0.0, 0.0, 0.0}
{
}

Tarsil_QuorinTrio_StreamInterpreter::~Tarsil_QuorinTrio_StreamInterpreter() {}

void Tarsil_QuorinTrio_StreamInterpreter::configure(const QuorinDriver_Trio_Sampling& sampling,
                                                    const QuorinDriver_Trio_RunMeasurement& runMeasurement,
                                                    const QuorinDriver_Trio_UserData& userData)
{
    m_sampling = sampling;
    m_userData = userData;
    m_runMeasurement = runMeasurement;
    for (int k = 0; k < 3; ++k) {
        // k is the place in ChannelKeys, not the key: the channel with key 512 uses entry 2 of the
        // ranges and calibration.
        const int range = m_sampling.value(k).toInt();
        m_gain[k] = m_userData.adcGain(k, range);
        m_offset[k] = m_userData.adcOffset(k, range);
    }
}

void Tarsil_QuorinTrio_StreamInterpreter::interpret(StreamData& out, double startTime,
                                                   const QByteArray& packet)
{
    // Set before the length checks, so that a rejected packet still reports its end flag and a
    // time span of zero.
    out.setEndTime(startTime);
    out.setLoop(false);
    out.setEnd(!packet.isEmpty() && (quint8(packet.at(0)) & EndFlag) != 0);

    // A count of 3 needs 2 + 6 x 3 = 20 bytes; the match keeps the word pointer below inside the
    // packet.
    const int sampleCount = packet.size() > 1 ? quint8(packet.at(1)) : 0;
    // A flags-only packet carries no samples; any other length must match its count.
    if (packet.size() > 1 && packet.size() != 2 + 6 * sampleCount)
        return;
    if (sampleCount == 0)
        return;

    const uchar* const bytes = reinterpret_cast<const uchar*>(packet.constData());
    const int sources = m_runMeasurement.value(QuorinDriver_Trio_RunMeasurement::SampleSources).toInt();
    const double dt = m_runMeasurement.samplePeriodSeconds();
    int position = 2;
    for (int k = 0; k < 3; ++k) {
        const int key = ChannelKeys[k];
        if (!(sources & key))
            continue;
        TarsilStreamInterpreterScaleSignedOperator op(m_gain[k], m_offset[k]);
        QVector<double> x(sampleCount);
        QVector<double> y(sampleCount);
        const uchar* word = bytes + position;
        for (int i = 0; i < sampleCount; ++i, word += 6) {
            y[i] = op.apply(quint16(word[0] | (word[1] << 8)));
            x[i] = startTime + i * dt;
        }
        // Moves on for enabled channels only. With keys 1 and 512 enabled, they read bytes 0-1 and
        // 2-3 of each record, and bytes 4-5 stay unread.
        position += 2;
        out.setX(key, x);
        out.setY(key, y);
        out.setStartOffset(key, 0.0);
    }
    // One period past the last sample: 10 samples of 0.1 s from 2.0 s end at 3.0 s, the last one
    // lying at 2.9 s.
    out.setEndTime(startTime + sampleCount * dt);
}
