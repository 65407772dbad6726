// What the Tarsil I graph and number panels share: the interpreter's configuration before a run
// and the counter reset.
#pragma once

#include <boost/shared_ptr.hpp>

class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;
class Tarsil_I_StreamInterpreter;

class Tarsil_I_PanelSupport
{
public:
    // Configures the interpreter with the Document's mode, Sampling, Stopwatch and calibration.
    static void configure(Tarsil_I_StreamInterpreter* interpreter, Tarsil_I_Document* document);
    // Posts 0x22 with the default clear-counter block (sources 4, 8 and 16), without owner.
    static void clearCounters(Tarsil_I_RequestDispatcher* dispatcher);
};
