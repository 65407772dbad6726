// What the Tarsil II graph and number panels share: the interpreter's configuration before a run
// and the counter reset.
#pragma once

class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;
class Tarsil_II_StreamInterpreter;

class Tarsil_II_PanelSupport
{
public:
    // Configures the interpreter with the Document's mode, Sampling, Stopwatch and calibration.
    static void configure(Tarsil_II_StreamInterpreter* interpreter, Tarsil_II_Document* document);
    // Posts 0x2b without payload and without owner.
    static void clearCounters(Tarsil_II_RequestDispatcher* dispatcher);
};
