#pragma once

#include <QtGlobal>

// One sample of a channel: the key (seconds from the start of the run) and the value.
struct Sample
{
    Sample() : x(0.0), y(0.0) {}
    Sample(double x, double y) : x(x), y(y) {}

    double x;
    double y;
};

Q_DECLARE_TYPEINFO(Sample, Q_PRIMITIVE_TYPE);
