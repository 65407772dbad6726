#pragma once

#include "frontend/TarsilIStreamInterpreterOperator.h"

#include <QVector>

// A supply current: the spike-filtered signed conversion, minus compensation / divisor. The
// interpreter sets the compensation before each word from the value it decoded for the same
// sample on another channel (the supply voltage).
class TarsilStreamInterpreterCurrentSignedSpikeFilterOperator : public TarsilIStreamInterpreterOperator
{
public:
    TarsilStreamInterpreterCurrentSignedSpikeFilterOperator(double scale, double offset,
                                                            double divisor,
                                                            QVector<double>* history);

    void setCompensation(double compensation) { m_compensation = compensation; }

    double apply(quint16 raw) override;

private:
    double m_scale;
    double m_offset;
    double m_divisor;
    double m_compensation;
    QVector<double>* m_pHistory;
};
