/*
 * Looks up the rate or duration of a sample period by index; both getters go through entry, which
 * returns null for an index outside the table, so they fall back to 1.0 instead of reading past
 * the array.
 */
#include "drivers/TarsilSamplePeriodTable.h"

#include "drivers/DriverFields.h"

double TarsilSamplePeriodTable::rate(int index) const
{
    const TarsilSamplePeriod* period = entry(index);
    return period ? period->rate : 1.0;
}

double TarsilSamplePeriodTable::seconds(int index) const
{
    const TarsilSamplePeriod* period = entry(index);
    return period ? period->seconds : 1.0;
}

const TarsilSamplePeriod* TarsilSamplePeriodTable::entry(int index) const
{
    if (index < 0 || index >= m_count) {
        DriverFields::consistencyCheckFailed("SamplePeriod in the period table", m_owner);
        return nullptr;
    }
    return &m_periods[index];
}
