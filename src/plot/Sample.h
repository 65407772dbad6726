#pragma once

#include <QtGlobal>

// One sample of a channel: the key (seconds from the start of the run), the value and a
// validity flag that every producer sets to true.
struct Sample
{
    Sample() : x(0.0), y(0.0), valid(false) {}
    Sample(double x, double y, bool valid = true) : x(x), y(y), valid(valid) {}

    double x;
    double y;
    bool valid;
};

Q_DECLARE_TYPEINFO(Sample, Q_PRIMITIVE_TYPE);
