#pragma once

#include <QtGlobal>

// The CBUS pin functions as the chips' EEPROMs encode them, the pin sets the instruments use,
// and the CBUS bit-bang masks. Shared by the sockets (which set the pins up at run time) and
// by the identity programming of USBFtdiDevice, so every value is written in one place.
class USBFtdiCbus
{
public:
    // FT-X, CBUS 0 to 3.
    enum XFunction : quint8 {
        XTristate = 0x00,
        XTxRxLed = 0x03,
        XPowerEnable = 0x04,       // PWREN#
        XSleep = 0x05,             // SLEEP#
        XDriveLow = 0x06,
        XDriveHigh = 0x07,
        XChargerDetectLow = 0x0E   // battery-charger detection, active low
    };

    // FT232R, CBUS 0 to 4.
    enum RFunction : quint8 {
        RTxRxLed = 0x04,
        RIoMode = 0x0A // the pin is free for CBUS bit-bang
    };

    // FT232H, ACBUS 0 to 9.
    enum HFunction : quint8 {
        HPowerEnable = 0x04 // PWREN#
    };

    // The four FT-X CBUS functions of one pin set, CBUS 0 first.
    struct XPinSet
    {
        quint8 pin[4];
    };

    // Two pins driven high, one low, one left floating: the outputs a supply board reads.
    static constexpr XPinSet XOutputs = {{XDriveHigh, XDriveHigh, XDriveLow, XTristate}};
    // Charger detection, power enable, sleep, power enable: the usual pin set.
    static constexpr XPinSet XCharger = {{XChargerDetectLow, XPowerEnable, XSleep, XPowerEnable}};
    // The alternate pin set of the identity: power enable and the activity LED.
    static constexpr XPinSet XAlternate = {{XPowerEnable, XTxRxLed, XTristate, XTristate}};

    // CBUS bit-bang masks: the high nibble makes pins outputs, the low nibble sets their level.
    static constexpr quint8 BitBangAllInputs = 0x00;
    static constexpr quint8 BitBangPin3Low = 0x80;
    static constexpr quint8 BitBangPin3High = 0x88;
};
