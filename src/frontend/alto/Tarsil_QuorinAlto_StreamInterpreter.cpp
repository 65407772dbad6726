/*
 * Turns the raw packets of a run into one curve per selected channel. configure computes the
 * conversion constants and clears the filter histories once per run; interpret then works from
 * these cached values for each packet. Within a packet the channels are decoded one after the
 * other, each stepping through the interleaved words, and the voltages gathered on the way correct
 * the current. An installed calibrator gets its own series from the same words.
 */
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"

#include "frontend/TarsilStreamInterpreterCurrentSignedSpikeFilterOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedSpikeFilterOperator.h"
#include "plot/StreamData.h"

#include <memory>

Tarsil_QuorinAlto_StreamInterpreter::Tarsil_QuorinAlto_StreamInterpreter()
    : m_pCalibrator(nullptr),
      m_adc1Gain(0.0),
      m_adc1Offset(0.0),
      m_adc2Gain(0.0),
      m_adc2Offset(0.0),
      m_inverseVoltageGain(0.0),
      m_voltageOffset(0.0),
      m_inverseCurrentGain(0.0),
      m_currentOffset(0.0),
      m_senseResistance(0.0),
      m_sweep(false),
      m_period(0.0),
      m_sources(0)
{
    // Gives the constants defined values from the default blocks, in case a packet comes before
    // the first configure.
    configure(m_sampling, m_userData);
}

Tarsil_QuorinAlto_StreamInterpreter::~Tarsil_QuorinAlto_StreamInterpreter() {}

void Tarsil_QuorinAlto_StreamInterpreter::configure(const QuorinDriver_Alto_Sampling& sampling,
                                                     const QuorinDriver_Alto_UserData& userData)
{
    m_sampling = sampling;
    m_userData = userData;
    // The running medians carry on from packet to packet through these histories, so they are
    // emptied here to keep values of the last run out of the new one.
    m_adc1History.clear();
    m_adc2History.clear();
    m_voltageHistory.clear();
    m_currentHistory.clear();

    const int period = m_sampling.value(QuorinDriver_Alto_Sampling::SamplePeriod).toInt();
    const int range1 = m_sampling.value(QuorinDriver_Alto_Sampling::ADC1Range).toInt();
    const int range2 = m_sampling.value(QuorinDriver_Alto_Sampling::ADC2Range).toInt();
    // Gain and offset depend on the input's range and on the sample period, so a change of either
    // needs a new configure.
    m_adc1Gain = m_userData.adcGain(0, range1, period);
    m_adc2Gain = m_userData.adcGain(1, range2, period);
    m_adc1Offset = m_userData.adcOffset(0, range1, period);
    m_adc2Offset = m_userData.adcOffset(1, range2, period);
    // Inverted once here, so that the operators multiply by a factor for each word.
    m_inverseVoltageGain = 1.0 / m_userData.voltageGain();
    m_voltageOffset = m_userData.voltageOffset();
    m_inverseCurrentGain = 1.0 / m_userData.currentGain();
    m_currentOffset = m_userData.currentOffset();
    m_senseResistance = m_userData.senseResistance();
    m_sweep = m_sampling.value(QuorinDriver_Alto_Sampling::SampleModeId).toInt() ==
              QuorinDriver_Alto_Sampling::Sweep;
    m_period = m_sampling.samplePeriodSeconds();
    m_sources = m_sampling.value(QuorinDriver_Alto_Sampling::SampleSources).toInt();
}

void Tarsil_QuorinAlto_StreamInterpreter::interpret(StreamData& out, double startTime,
                                                    const QByteArray& packet)
{
    // Set before the early returns, so a packet without usable samples ends at its own start time
    // and takes up no time.
    out.setEndTime(startTime);
    out.setEnd(false);
    out.setLoop(false);
    if (packet.isEmpty())
        return;
    const uchar* const bytes = reinterpret_cast<const uchar*>(packet.constData());
    const int flags = bytes[0];
    out.setEnd((flags & EndFlag) != 0);
    out.setLoop((flags & LoopFlag) != 0);

    // The words of one sample block.
    const bool adc1 = (m_sources & ADC1) != 0;
    const bool adc2 = (m_sources & ADC2) != 0;
    const bool current = (m_sources & OutputCurrent) != 0;
    const bool voltage = (m_sources & OutputVoltage) != 0;
    const bool hiddenVoltage = current && !voltage;
    // Example: ADC1 and current selected without the voltage give 1 + 0 + 1 + 1 = 3 words, or 6
    // bytes per sample. A packet of 61 bytes then holds the flags byte and 10 samples.
    const int blockCount = int(adc1) + int(adc2) + int(voltage || hiddenVoltage) + int(current);
    if (blockCount == 0)
        return;
    const int blockBytes = blockCount * 2;
    const int dataBytes = packet.size() - 1;
    if (dataBytes % blockBytes != 0)
        return;
    const int n = dataBytes / blockBytes;
    if (n == 0)
        return;

    // Operators of this packet; the histories are the interpreter's.
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc1Operator(m_adc1Gain, m_adc1Offset,
                                                                      &m_adc1History);
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc2Operator(m_adc2Gain, m_adc2Offset,
                                                                      &m_adc2History);
    std::unique_ptr<TarsilIStreamInterpreterOperator> voltageOperator;
    // A sweep changes the voltage on purpose from sample to sample, so this operator has no
    // history and no filter.
    if (m_sweep)
        voltageOperator.reset(
            new TarsilStreamInterpreterScaleSignedOperator(m_inverseVoltageGain, m_voltageOffset));
    else
        voltageOperator.reset(new TarsilStreamInterpreterScaleSignedSpikeFilterOperator(
            m_inverseVoltageGain, m_voltageOffset, &m_voltageHistory));
    TarsilStreamInterpreterCurrentSignedSpikeFilterOperator currentOperator(
        m_inverseCurrentGain, m_currentOffset, m_senseResistance, &m_currentHistory);

    // How one channel is decoded: its curve key, its key for the calibrator, its offset and its
    // operator. The operators are locals of this call, so the pointers must not be kept.
    struct ChannelPlan
    {
        int key;
        int calibratorKey;
        double offset;
        TarsilIStreamInterpreterOperator* op;
        bool present;
    };
    // The rows stand in the order of the words in a sample block. The voltage must stay ahead of
    // the current, which reads the voltages collected by then.
    const ChannelPlan plans[4] = {
        {ADC1, 0, m_adc1Offset, &adc1Operator, adc1},
        {ADC2, 1, m_adc2Offset, &adc2Operator, adc2},
        {OutputVoltage, 3, m_voltageOffset, voltageOperator.get(), voltage || hiddenVoltage},
        {OutputCurrent, 4, m_currentOffset, &currentOperator, current},
    };

    QVector<double> voltages;
    voltages.reserve(n);
    int start = 1;
    for (const ChannelPlan& plan : plans) {
        if (!plan.present)
            continue;
        const uchar* word = bytes + start;
        // Moves on for a hidden voltage word too, or the current would be read from the wrong
        // place. In the example above ADC1 starts at byte 1, the voltage at 3 and the current at
        // 5.
        start += 2;
        const bool hidden = (plan.key == OutputVoltage) && hiddenVoltage;
        // The hidden voltage only fills the list for the current: it gets no curve and sends
        // nothing to the calibrator.
        if (hidden) {
            for (int i = 0; i < n; ++i, word += blockBytes)
                voltages.append(plan.op->apply(quint16(word[0] | (word[1] << 8))));
            continue;
        }
        QVector<double> x(n);
        QVector<double> y(n);
        QVector<double> calibration;
        // With a gain of 1 the calibrator's values stay in counts, and without a history they
        // leave the spike filters untouched.
        TarsilStreamInterpreterScaleSignedOperator calibratorOperator(1.0, plan.offset);
        if (m_pCalibrator)
            calibration.reserve(n);
        for (int i = 0; i < n; ++i, word += blockBytes) {
            // Low byte first: the bytes 0x34 and 0x12 give 0x1234.
            const quint16 raw = quint16(word[0] | (word[1] << 8));
            if (plan.key == OutputCurrent)
                currentOperator.setCompensation(voltages.value(i));
            else if (plan.key == OutputVoltage)
                voltages.append(plan.op->apply(raw));
            y[i] = plan.op->apply(raw);
            x[i] = i * m_period + startTime;
            if (m_pCalibrator)
                calibration.append(calibratorOperator.apply(raw));
        }
        if (m_pCalibrator)
            m_pCalibrator->addCalibrationSamples(plan.calibratorKey, calibration);
        out.setX(plan.key, x);
        out.setY(plan.key, y);
        out.setStartOffset(plan.key, 0.0);
    }
    // One period after the last sample: 10 samples of 0.02 s from 1.0 s lie at 1.0 to 1.18 s and
    // end at 1.2 s, where the next packet can join on without a gap.
    out.setEndTime(n * m_period + startTime);
}
