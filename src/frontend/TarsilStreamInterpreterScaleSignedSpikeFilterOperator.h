#pragma once

#include "frontend/TarsilIStreamInterpreterOperator.h"

#include <QVector>

// The signed conversion (raw as a signed count - offset) x scale, followed by a running median
// over the last 5 values that removes single spikes. The history is the interpreter's.
class TarsilStreamInterpreterScaleSignedSpikeFilterOperator : public TarsilIStreamInterpreterOperator
{
public:
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator(double scale, double offset,
                                                          QVector<double>* history);

    double apply(quint16 raw) override;

private:
    double m_scale;
    double m_offset;
    QVector<double>* m_pHistory;
};
