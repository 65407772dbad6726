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
// stops it (FtdiSimAltoStream, returned). The state reply (0x46) reports the output bit, the fault
// code and, while the output is on, the voltage code of the last set point as the measured
// raw voltage (raw current 0). A write whose payload has the wrong length answers status 3.
boost::shared_ptr<FtdiSimAltoStream> installAltoCommands(FtdiSimPacketInstrument& instrument);
