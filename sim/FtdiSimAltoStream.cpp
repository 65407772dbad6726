/*
 * Turns a sampling block into the setup of an FtdiSimStreamRun, which does the pacing and asks
 * back for each packet. start() picks the signal and packet size, works out the channel order and
 * hands over a callback that fetches the words and packs them. The mutex guards the two settings a
 * test may change.
 */
#include "sim/FtdiSimAltoStream.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QMutexLocker>

boost::shared_ptr<FtdiSimAltoStream> FtdiSimAltoStream::attach(FtdiSimPacketInstrument& instrument)
{
    // The constructor is private, so make_shared could not be used here.
    boost::shared_ptr<FtdiSimAltoStream> stream(new FtdiSimAltoStream);
    FtdiSimStreamRun::attach(stream->m_pRun, instrument);
    return stream;
}

FtdiSimAltoStream::FtdiSimAltoStream() : m_pRun(new FtdiSimStreamRun), m_samplesPerPacket(32) {}

QList<int> FtdiSimAltoStream::wireChannels(int sources)
{
    QList<int> channels;
    if (sources & 1)
        channels << 1;
    if (sources & 2)
        channels << 2;
    // Sources 0x102 give the channels 2, 0x80 and 0x100: the current brings the voltage word with
    // it.
    if (sources & (0x80 | 0x100))
        channels << 0x80;
    if (sources & 0x100)
        channels << 0x100;
    return channels;
}

// With 3 channels and 32 samples the packet is 1 + 32 * 3 * 2 = 193 bytes.
QByteArray FtdiSimAltoStream::packet(int flags, const QList<QList<int>>& samples)
{
    QByteArray bytes;
    bytes.append(char(flags));
    for (const QList<int>& words : samples) {
        for (int word : words)
            appendUInt16LE(bytes, word);
    }
    return bytes;
}

void FtdiSimAltoStream::setSignal(const Signal& signal)
{
    QMutexLocker lock(&m_mutex);
    m_signal = signal;
}

void FtdiSimAltoStream::setSamplesPerPacket(int samples)
{
    QMutexLocker lock(&m_mutex);
    m_samplesPerPacket = samples;
}

void FtdiSimAltoStream::start(const QByteArray& sampling, const Signal& supplySignal, qint64 nowMs)
{
    // A block of another size is ignored before any field is read, and a run in progress is left
    // alone.
    if (sampling.size() != QuorinDriver_Alto_Sampling::PayloadSize)
        return;
    const QuorinDriver_Alto_Sampling block(sampling);
    const int count = readUInt16LE(sampling, 4);
    const int sources = readUInt16LE(sampling, 6);
    const bool loop = sampling.at(9) != 0;

    Signal signal;
    FtdiSimStreamRun::Setup setup;
    {
        // The settings are copied, so a later setSignal or setSamplesPerPacket counts from the
        // next start. The signal itself is called without this lock.
        QMutexLocker lock(&m_mutex);
        signal = m_signal;
        setup.maxSamplesPerPacket = m_samplesPerPacket;
    }
    if (!signal)
        signal = supplySignal;
    if (!signal)
        signal = [](int, int, int) { return 0; };
    const QList<int> channels = wireChannels(sources);
    setup.periodSeconds = block.samplePeriodSeconds();
    setup.samplesPerPass = count;
    setup.loop = loop;
    setup.stopPacket = QByteArray(1, char(EndFlag));
    setup.packet = [=](int pass, int first, int n, bool last) {
        QList<QList<int>> samples;
        for (int i = first; i < first + n; ++i) {
            QList<int> words;
            for (int channel : channels)
                words << signal(channel, pass, i);
            samples << words;
        }
        // The last packet carries 0x01, or 0x09 when the run loops; the others carry 0.
        const int flags = last ? (EndFlag | (loop ? LoopFlag : 0)) : 0;
        return packet(flags, samples);
    };
    m_pRun->start(setup, nowMs);
}

void FtdiSimAltoStream::stop()
{
    m_pRun->stop();
}
