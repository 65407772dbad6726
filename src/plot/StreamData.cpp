/*
 * Carries one packet's results in maps keyed by channel id. Setting a channel again replaces its
 * entry, and reading an absent one gives an empty vector or 0.0 without creating an entry.
 */
#include "plot/StreamData.h"

StreamData::StreamData() : m_endTime(0.0), m_end(false), m_loop(false) {}

void StreamData::setX(int channel, const QVector<double>& x) { m_x.insert(channel, x); }
void StreamData::setY(int channel, const QVector<double>& y) { m_y.insert(channel, y); }
void StreamData::setStartOffset(int channel, double offset) { m_startOffsets.insert(channel, offset); }
void StreamData::setEnd(bool end) { m_end = end; }
void StreamData::setLoop(bool loop) { m_loop = loop; }
void StreamData::setEndTime(double time) { m_endTime = time; }

QVector<double> StreamData::x(int channel) const { return m_x.value(channel); }
QVector<double> StreamData::y(int channel) const { return m_y.value(channel); }
double StreamData::startOffset(int channel) const { return m_startOffsets.value(channel, 0.0); }
// Tells a stored offset of 0.0 from no offset, which startOffset returns alike.
bool StreamData::hasStartOffset(int channel) const { return m_startOffsets.contains(channel); }
bool StreamData::isEmpty() const { return m_x.isEmpty(); }
