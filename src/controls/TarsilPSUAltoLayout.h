// The layout of the Alto and Basso supply panels: target voltage and current limit, with the
// settings' optional polarity row and DC/sweep mode pages (the data stream disables the sweep
// controls during a run), the measured values, the output switch and its status text.
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class PlotDataStream;
class TarsilPSUWidget;
class TarsilPSUWidgetSettings;
class Tarsil_QuorinAlto_Document;

class TarsilPSUAltoLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinAlto_Document* document, PlotDataStream* stream,
                      const TarsilPSUWidgetSettings* settings);
};
