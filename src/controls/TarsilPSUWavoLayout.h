// The layout of the Wavo supply panel: the waveform form (DC, triangle), the output switch, the
// zero and load calibration buttons and the output, current and calibration text.
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class TarsilPSUWidget;
class Tarsil_QuorinWavo_Document;

class TarsilPSUWavoLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinWavo_Document* document);
};
