// The layout of the Trio supply panel: three outputs with their switches and bus voltages, the
// voltage range and the HV bus switch. Which controls an output has depends on the firmware
// version connected when the panel is built (waveforms from version 2, 500 Hz from version 3).
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class TarsilPSUWidget;
class Tarsil_QuorinTrio_Document;

class TarsilPSUTrioLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinTrio_Document* document);
};
