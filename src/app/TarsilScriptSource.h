#pragma once

#include "device/DeviceProductId.h"
#include "device/DeviceVersion.h"

class Tarsil_I_Document;
class Tarsil_II_Document;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinCalma_Document;
class Tarsil_QuorinGeneric_Document;
class Tarsil_QuorinOndo_Document;
class Tarsil_QuorinTrio_Document;
class Tarsil_QuorinWavo_Document;

// What reading a script takes from the running program: the family number of the connected
// instrument (TarsilContext::Family; TarsilFamilies says which element table reads its
// scripts), the Documents whose current values a script starts from, and the identity and
// firmware of the connected instrument. A null Document leaves its value sets at their class
// defaults. TarsilFamilies::scriptSource fills it from the device context record.
struct TarsilScriptSource
{
    int deviceType = 0;
    Tarsil_I_Document* tarsilI = nullptr;
    Tarsil_II_Document* tarsilII = nullptr;
    Tarsil_QuorinAlto_Document* alto = nullptr;
    Tarsil_QuorinGeneric_Document* generic = nullptr;
    Tarsil_QuorinTrio_Document* trio = nullptr;
    Tarsil_QuorinCalma_Document* calma = nullptr;
    Tarsil_QuorinOndo_Document* ondo = nullptr;
    Tarsil_QuorinWavo_Document* wavo = nullptr;
    DeviceProductId productId;
    DeviceVersion firmwareVersion;
};
