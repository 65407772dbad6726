// The layout of the Calma supply panel: coarse and fine voltage and the bus voltage line.
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class TarsilPSUWidget;
class Tarsil_QuorinCalma_Document;

class TarsilPSUCalmaLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinCalma_Document* document);
};
