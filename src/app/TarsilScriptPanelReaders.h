#pragma once

// Registers the readers of the panel layer's script elements with the script reader: the panel
// elements "psucontrol", "pwmcontrol" and "signalgenerator" and the "pwmoverride" action. The
// main widget installs them before it reads any script; installing again changes nothing.
class TarsilScriptPanelReaders
{
public:
    static void install();
};
