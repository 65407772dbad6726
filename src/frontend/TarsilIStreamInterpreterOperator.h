#pragma once

#include <QtGlobal>

// One conversion step of a stream interpreter: turns a raw 16-bit word of a packet into a
// physical value. An interpreter builds the steps for one packet from the calibration it
// copied when the run was configured and applies one step per channel to every word.
class TarsilIStreamInterpreterOperator
{
public:
    virtual ~TarsilIStreamInterpreterOperator() {}
    virtual double apply(quint16 raw) = 0;
};
