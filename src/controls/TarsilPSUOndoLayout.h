// The layout of the Ondo supply panel: the waveform form (DC, triangle, sawtooth), the output
// switch and the output and bus voltage text.
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class TarsilPSUWidget;
class Tarsil_QuorinOndo_Document;

class TarsilPSUOndoLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinOndo_Document* document);
};
