// The layout of the Generic supply panel: the set point, control mode and DAC values, the
// polarity (a choice or a read-only field, as the model says), the output values and the output
// switch. The model's ranges are read once, when the panel is built.
//
// The controls are built on the panel, bound to the Document and connected to the panel's
// slots; the panel itself registers for the supply state and starts polling it.
#pragma once

#include "controls/TarsilPSULayoutParts.h"

class TarsilPSUWidget;
class Tarsil_QuorinGeneric_Document;

class TarsilPSUGenericLayout : private TarsilPSULayoutParts
{
public:
    static void build(TarsilPSUWidget* panel, Tarsil_QuorinGeneric_Document* document);
};
