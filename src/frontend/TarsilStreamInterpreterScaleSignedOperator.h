#pragma once

#include "frontend/TarsilIStreamInterpreterOperator.h"

// (raw read as a signed 16-bit count - offset) x scale.
class TarsilStreamInterpreterScaleSignedOperator : public TarsilIStreamInterpreterOperator
{
public:
    TarsilStreamInterpreterScaleSignedOperator(double scale, double offset);

    double apply(quint16 raw) override;

    // The conversion itself, for callers that need no operator object.
    static double convert(quint16 raw, double scale, double offset)
    {
        return (double(qint16(raw)) - offset) * scale;
    }

private:
    double m_scale;
    double m_offset;
};
