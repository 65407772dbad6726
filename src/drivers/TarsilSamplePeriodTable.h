#pragma once

#include <QMap>
#include <QString>

// One sample period of a Tarsil family: its script name, seconds per sample, samples per second.
struct TarsilSamplePeriod
{
    const char* name;
    double seconds;
    double rate;
};

// The sample-period table of a Tarsil family (Tarsil I, Tarsil II), indexed by the SamplePeriod
// code. An index outside the table is a fault of the program: it is reported under the owner's
// name and reads as 1.0.
class TarsilSamplePeriodTable
{
public:
    template <int N>
    TarsilSamplePeriodTable(const TarsilSamplePeriod (&periods)[N], const char* owner)
        : m_periods(periods), m_count(N), m_owner(owner)
    {
        for (int i = 0; i < N; ++i)
            m_names.insert(QString::fromLatin1(periods[i].name), i);
    }

    // Samples per second of the period index; 1.0 for an index outside the table.
    double rate(int index) const;
    // Seconds per sample of the period index; 1.0 for an index outside the table.
    double seconds(int index) const;
    // The script names of the periods, each giving its index.
    const QMap<QString, int>& names() const { return m_names; }

private:
    const TarsilSamplePeriod* entry(int index) const;

    const TarsilSamplePeriod* m_periods;
    int m_count;
    const char* m_owner;
    QMap<QString, int> m_names;
};
