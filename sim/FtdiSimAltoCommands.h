// The Alto (and Basso) command set for the simulated packet instrument.
#pragma once

#include "sim/FtdiSimAltoStream.h"

#include <boost/shared_ptr.hpp>

class FtdiSimPacketInstrument;

// Teaches the instrument the Alto's commands. It starts with the blocks of a fresh supply
// (the defaults of every block, positive polarity, output off) and keeps what the program
// writes: a write (0x20 to 0x25) replaces its block and a read (0x40 to 0x45) returns it with
// the command's reply length; 0x26 and 0x27 switch the output (0x27 also clears a fault),
// 0x28 acknowledges. Writing the sampling block (0x22) starts an acquisition run and 0x29
// stops it (FtdiSimAltoStream, returned). A write whose payload has the wrong length answers
// status 3.
//
// The supply measures its own outputs: a 10 MOhm load on the output, which draws the set
// voltage's current unless that passes the current limit, where the supply holds the limit
// (and reports current mode) with the voltage it leaves; ADC 1 sees the output through a
// 1000:1 divider, ADC 2 the PWM output's mean level (5 V high; through a low-pass filter). The
// state reply (0x46) and a run's voltage and current words are those readings in the supply's
// codes, converted with the calibration block it holds; a sweep run drives the output from the
// start to the stop code over its samples. The ADC words are the input voltages converted back
// with the block's ADC offsets and gains for the run's ranges and period, within the span of
// the samples a word adds up, so that the program shows the input voltage or its clipped value.
boost::shared_ptr<FtdiSimAltoStream> installAltoCommands(FtdiSimPacketInstrument& instrument);
