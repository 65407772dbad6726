#pragma once

#include <QMap>
#include <QVector>

// What one interpret call makes of one stream packet: per channel id the keys and values of
// the packet's samples, per channel the value its unwrap offset starts from in a new run,
// the time base the next packet continues from, and whether this packet ends the run (and
// whether the instrument then restarts it by itself).
class StreamData
{
public:
    StreamData();

    void setX(int channel, const QVector<double>& x);
    void setY(int channel, const QVector<double>& y);
    void setStartOffset(int channel, double offset);
    void setEnd(bool end);
    void setLoop(bool loop);
    void setEndTime(double time);

    // Empty vectors for a channel the packet does not carry.
    QVector<double> x(int channel) const;
    QVector<double> y(int channel) const;
    double startOffset(int channel) const;
    bool hasStartOffset(int channel) const;
    // True when no channel has any keys entry at all.
    bool isEmpty() const;
    bool isEnd() const { return m_end; }
    bool isLoop() const { return m_loop; }
    double endTime() const { return m_endTime; }

private:
    QMap<int, QVector<double>> m_x;
    QMap<int, QVector<double>> m_y;
    QMap<int, double> m_startOffsets;
    double m_endTime;
    bool m_end;
    bool m_loop;
};
