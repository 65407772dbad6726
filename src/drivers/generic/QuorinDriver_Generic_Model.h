#pragma once

#include "device/DeviceProductId.h"

// The model of a connected Generic supply (its product identity) and the constants that
// depend on it. Two models are known: (19,1), single polarity, and (25,1), with a polarity
// switch and one calibration block per polarity.
class QuorinDriver_Generic_Model
{
public:
    struct Range
    {
        double min;
        double max;
        bool valid;
    };

    QuorinDriver_Generic_Model() : productCode(0), variant(0) {}
    QuorinDriver_Generic_Model(int productCode, int variant) : productCode(productCode), variant(variant) {}
    QuorinDriver_Generic_Model(const DeviceProductId& id) : productCode(id.productCode), variant(id.variant) {}

    DeviceProductId productId() const { return DeviceProductId(productCode, variant); }

    bool hasPolarity() const;
    // Set-point limits of the panel: volts and microamperes.
    Range voltageRange() const;
    Range currentRange() const;
    // The set point and limits the calibration runs use.
    double calibrationVoltage() const;
    double voltageCalibrationCurrent() const;
    double currentCalibrationCurrent() const;

    bool isSinglePolarityModel() const;
    bool isTwoPolarityModel() const;

    int productCode;
    int variant;
};

inline bool operator==(const QuorinDriver_Generic_Model& a, const QuorinDriver_Generic_Model& b)
{
    return a.productCode == b.productCode && a.variant == b.variant;
}

inline bool operator!=(const QuorinDriver_Generic_Model& a, const QuorinDriver_Generic_Model& b)
{
    return !(a == b);
}
