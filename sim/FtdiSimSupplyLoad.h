#pragma once

class QuorinDriver_SupplyCalibrationWords;

// A resistive load on the output of a simulated supply: the current that its set voltage drives
// through it, held to the supply's current limit, and what the supply's meters read of that
// through the output-stage words of its calibration block (Alto, Generic). A plain value.
class FtdiSimSupplyLoad
{
public:
    struct Reading
    {
        double volts = 0.0;
        double current = 0.0;
        bool limited = false; // the supply holds the current at its limit
    };

    // resistance: volts per unit of the supply's current (megaohms for microamperes).
    explicit FtdiSimSupplyLoad(double resistance) : m_resistance(resistance) {}

    double resistance() const { return m_resistance; }

    // The output set to setVolts with a current limit (a magnitude; below 0: none): the set
    // voltage and the current it drives, or, where that passes the limit, the limit and the
    // voltage it leaves across the load.
    Reading across(double setVolts, double limit) const;

    // The raw words the supply reports for a reading, rounded to the nearest code and held to
    // their 16-bit field (signed, or an unsigned voltage field): the voltage code, and the
    // current code with the share of the voltage divider that the program takes out again.
    static int rawVoltage(const QuorinDriver_SupplyCalibrationWords& words, double volts,
                          bool unsignedField = false);
    static int rawCurrent(const QuorinDriver_SupplyCalibrationWords& words, const Reading& reading);

private:
    double m_resistance;
};
