#pragma once

#include "frontend/TarsilIStreamInterpreterOperator.h"

// The raw word as an unsigned number (0 to 65535): counters and other plain words.
class TarsilStreamInterpreterQuadOperator : public TarsilIStreamInterpreterOperator
{
public:
    double apply(quint16 raw) override;
};
