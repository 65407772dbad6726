// A Stop that the user presses on a graph panel holds every automatic restart of runs on that
// data stream (a number panel's restart whenever the stream becomes idle, a graph panel's
// software loop) until the user starts a run again or opens a script, which builds new panels.
// Without it, the number panel's next run would start within milliseconds of the Stop, and the
// graph would never show the stopped run or offer its export. The hold is kept with the stream,
// so every panel on the stream sees the same one, and it ends with the stream.
#pragma once

class PlotDataStream;

class TarsilRunHold
{
public:
    // Each does nothing without a stream.
    static void hold(PlotDataStream* stream);
    static void release(PlotDataStream* stream);
    static bool isHeld(const PlotDataStream* stream);
};
