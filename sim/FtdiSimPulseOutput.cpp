/*
 * Follows a PWM or switched output over time and works out its mean voltage, edge count and
 * frequency on request. Each setter first calls advance(), which settles the edges of the elapsed
 * time under the old settings, then changes them and lets holdLevel() fix the level if the output
 * does not pulse.
 */
#include "sim/FtdiSimPulseOutput.h"

#include <cmath>

bool FtdiSimPulseOutput::isPulsing() const
{
    return m_pwmMode && m_frequency > 0.0 && m_duty > 0 && m_duty < 100;
}

void FtdiSimPulseOutput::advance(qint64 nowMs)
{
    if (nowMs <= m_sinceMs)
        return;
    // The fraction is kept: 3 Hz for 500 ms adds 1.5 edges, and the half counts towards a later
    // one.
    if (isPulsing())
        m_edges += m_frequency * double(nowMs - m_sinceMs) / 1000.0;
    m_sinceMs = nowMs;
}

void FtdiSimPulseOutput::holdLevel(bool high, bool wasPulsing, qint64 nowMs)
{
    // A switch from a steady low to high is an edge; after pulsing, the level is simply held.
    if (high && !m_level && !wasPulsing) {
        m_edges += 1.0;
        m_previousRiseMs = m_lastRiseMs;
        m_lastRiseMs = nowMs;
    }
    // Rises recorded before the pulsing are not part of the new switching, so two fresh ones are
    // needed before frequencyAt() measures a rate.
    if (wasPulsing)
        m_lastRiseMs = m_previousRiseMs = -1;
    m_level = high;
}

void FtdiSimPulseOutput::setPwm(int dutyPercent, qint64 nowMs)
{
    advance(nowMs);
    const bool wasPulsing = isPulsing();
    m_pwmMode = true;
    m_duty = dutyPercent;
    if (!isPulsing())
        holdLevel(dutyPercent >= 100, wasPulsing, nowMs);
}

void FtdiSimPulseOutput::setFrequency(double frequency, qint64 nowMs)
{
    advance(nowMs);
    const bool wasPulsing = isPulsing();
    m_frequency = frequency;
    if (m_pwmMode && !isPulsing())
        holdLevel(m_duty >= 100, wasPulsing, nowMs);
}

void FtdiSimPulseOutput::setLevel(bool high, qint64 nowMs)
{
    advance(nowMs);
    const bool wasPulsing = isPulsing();
    m_pwmMode = false;
    holdLevel(high, wasPulsing, nowMs);
}

double FtdiSimPulseOutput::meanVolts() const
{
    if (isPulsing())
        return m_highVolts * m_duty / 100.0;
    return m_level ? m_highVolts : 0.0;
}

quint64 FtdiSimPulseOutput::risingEdges(qint64 atMs) const
{
    double edges = m_edges;
    if (isPulsing() && atMs > m_sinceMs)
        edges += m_frequency * double(atMs - m_sinceMs) / 1000.0;
    return quint64(std::floor(edges));
}

double FtdiSimPulseOutput::frequencyAt(qint64 atMs) const
{
    if (isPulsing())
        return m_frequency;
    if (m_lastRiseMs < 0 || m_previousRiseMs < 0 || m_lastRiseMs <= m_previousRiseMs)
        return 0.0;
    // Switched at a steady rate: measured until the next rise is overdue.
    const qint64 period = m_lastRiseMs - m_previousRiseMs;
    // Rises at 100 and 300 ms give a period of 200 ms, so 5 Hz is reported up to 700 ms and 0
    // after that.
    if (atMs - m_lastRiseMs > 2 * period)
        return 0.0;
    return 1000.0 / double(period);
}
