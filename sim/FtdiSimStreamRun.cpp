/*
 * Turns the polling program's clock into stream packets. attach() links the instrument's poll and
 * power-loss callbacks to a run; start(), stop() and powerLost() only change state, and sending is
 * left to poll(). There the time since the pass began gives the number of samples due, and the
 * difference to those already sent is cut into packets. All state sits behind m_mutex, because the
 * callers may be in different threads.
 */
#include "sim/FtdiSimStreamRun.h"

#include "sim/FtdiSimPacketInstrument.h"

#include <QList>
#include <QMutexLocker>

#include <boost/weak_ptr.hpp>

#include <cmath>

FtdiSimStreamRun::FtdiSimStreamRun()
    : m_running(false),
      m_stopRequested(false),
      m_passStartMs(0),
      m_pass(0),
      m_sent(0),
      m_runs(0),
      m_passesEnded(0),
      m_packets(0)
{
}

void FtdiSimStreamRun::attach(const boost::shared_ptr<FtdiSimStreamRun>& run,
                              FtdiSimPacketInstrument& instrument)
{
    // A weak link: a run whose supply has been dropped (its handlers replaced) is not driven.
    const boost::weak_ptr<FtdiSimStreamRun> weak = run;
    instrument.addPollHandler([weak](FtdiSimPacketInstrument& source, qint64 nowMs) {
        if (const boost::shared_ptr<FtdiSimStreamRun> strong = weak.lock())
            return strong->poll(source, nowMs);
        return FtdiDeviceModel::NothingDue;
    });
    instrument.addPowerLossHandler([weak] {
        if (const boost::shared_ptr<FtdiSimStreamRun> strong = weak.lock())
            strong->powerLost();
    });
}

void FtdiSimStreamRun::powerLost()
{
    QMutexLocker lock(&m_mutex);
    m_running = false;
    m_stopRequested = false;
}

void FtdiSimStreamRun::start(const Setup& setup, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    m_setup = setup;
    // A limit of 0 would make poll() take 0 samples per round, so m_sent would stand still and its
    // loop would not end.
    if (m_setup.maxSamplesPerPacket < 1)
        m_setup.maxSamplesPerPacket = 1;
    m_running = true;
    m_stopRequested = false;
    m_passStartMs = nowMs;
    // Only the position in the run starts over; the counts of ended passes and packets go on
    // across runs.
    m_pass = 0;
    m_sent = 0;
    ++m_runs;
}

void FtdiSimStreamRun::stop()
{
    QMutexLocker lock(&m_mutex);
    if (m_running)
        m_stopRequested = true;
}

bool FtdiSimStreamRun::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running && !m_stopRequested;
}

int FtdiSimStreamRun::runs() const
{
    QMutexLocker lock(&m_mutex);
    return m_runs;
}

int FtdiSimStreamRun::passesEnded() const
{
    QMutexLocker lock(&m_mutex);
    return m_passesEnded;
}

int FtdiSimStreamRun::packetsSent() const
{
    QMutexLocker lock(&m_mutex);
    return m_packets;
}

QByteArray FtdiSimStreamRun::streamPacket(const QByteArray& payload)
{
    return payload.size() <= 255 ? FtdiSimPacketInstrument::shortStreamPacket(payload)
                                 : FtdiSimPacketInstrument::doubledStreamPacket(payload);
}

qint64 FtdiSimStreamRun::poll(FtdiSimPacketInstrument& instrument, qint64 nowMs)
{
    QList<QByteArray> packets;
    qint64 next = FtdiDeviceModel::NothingDue;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return next;
        // The stop wins over samples that fell due since the last poll: with m_running cleared,
        // the blocks below are skipped and NothingDue is returned.
        if (m_stopRequested) {
            if (!m_setup.stopPacket.isEmpty())
                packets.append(m_setup.stopPacket);
            m_running = false;
        }
        const int total = qMax(0, m_setup.samplesPerPass);
        const double periodMs = m_setup.periodSeconds * 1000.0;
        // Needs its own branch: in the loop below 0 samples due against 0 sent would break at once
        // and leave the run active for good. The loop setting has no effect here.
        if (m_running && total == 0) {
            // A run without samples ends at once.
            if (m_setup.packet)
                packets.append(m_setup.packet(m_pass, 0, 0, true));
            ++m_passesEnded;
            m_running = false;
        }
        while (m_running) {
            int due = total;
            if (periodMs > 0.0) {
                const double elapsed = double(nowMs - m_passStartMs);
                // Only whole elapsed periods count. With a 1 ms period, 100 samples and a limit of
                // 32, a poll at 40 ms finds 40 due and sends packets of 32 and 8. Capping before
                // the conversion keeps a long gap between polls within int.
                due = int(qMin(double(total), std::floor(elapsed / periodMs)));
            }
            if (due <= m_sent)
                break;
            const int count = qMin(due - m_sent, m_setup.maxSamplesPerPacket);
            const bool last = (m_sent + count == total);
            // The builder runs with m_mutex held, and the mutex is not recursive, so it must not
            // call back into this run.
            if (m_setup.packet)
                packets.append(m_setup.packet(m_pass, m_sent, count, last));
            m_sent += count;
            if (!last)
                continue;
            ++m_passesEnded;
            if (!m_setup.loop) {
                m_running = false;
                break;
            }
            ++m_pass;
            m_sent = 0;
            // Moves on by the nominal length of the pass, not to nowMs, so late polls add no
            // drift. With 100 samples of 0.5 ms, a poll at 120 ms sends two passes and 40 samples
            // of the third.
            m_passStartMs += qint64(std::llround(total * periodMs));
        }
        m_packets += packets.count();
        if (m_running) {
            // The next sample's time; never now, so a rounding of the period costs no spin.
            next = m_passStartMs + qint64(std::ceil((m_sent + 1) * periodMs));
            next = qMax(next, nowMs + 1);
        }
    }
    // Sent after the lock is released, so the instrument is not entered with m_mutex held.
    for (const QByteArray& packet : packets) {
        if (!packet.isEmpty())
            instrument.pushBytes(streamPacket(packet));
    }
    return next;
}
