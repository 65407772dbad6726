// The running sums of a calibration measurement, one per channel. Each sum is a whole number:
// every value is added to it and the result truncated toward zero. The number of values added
// is counted too, so a measurement can be checked before its mean is used.
#pragma once

#include <QMap>
#include <QString>
#include <QVector>

class CalibrationSums
{
public:
    // Every channel back to a sum of 0 and no values.
    void clear();

    void add(int channel, const QVector<double>& values);

    double sum(int channel) const { return m_sums.value(channel, 0.0); }
    int count(int channel) const { return m_counts.value(channel, 0); }

    // The mean of a measurement of expected values on the channel (the sum divided by
    // expected). Empty when the mean can be used; otherwise the reason, for the user: no values
    // at all, fewer values than expected (the run ended early) or a mean that is not finite.
    QString mean(int channel, int expected, double* mean) const;

private:
    QMap<int, double> m_sums;
    QMap<int, int> m_counts;
};
