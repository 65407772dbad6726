/*
 * Supplies the limits and calibration constants of the two known Generic models. Two predicates
 * recognise the models, and the other methods choose their values through them, so a further model
 * needs a branch in each of these methods. An unknown model, including the default (0,0), gets
 * zeros.
 */
#include "drivers/generic/QuorinDriver_Generic_Model.h"

bool QuorinDriver_Generic_Model::isSinglePolarityModel() const
{
    // Both numbers must match; (19,2) is not recognised.
    return productCode == 19 && variant == 1;
}

bool QuorinDriver_Generic_Model::isTwoPolarityModel() const
{
    return productCode == 25 && variant == 1;
}

bool QuorinDriver_Generic_Model::hasPolarity() const
{
    return isTwoPolarityModel();
}

QuorinDriver_Generic_Model::Range QuorinDriver_Generic_Model::voltageRange() const
{
    if (isTwoPolarityModel())
        return Range{ 10, 500, true };
    if (isSinglePolarityModel())
        return Range{ 5, 200, true };
    // The valid flag tells this result from a real range, so check it before using the limits.
    return Range{ 0, 0, false };
}

QuorinDriver_Generic_Model::Range QuorinDriver_Generic_Model::currentRange() const
{
    if (isTwoPolarityModel())
        return Range{ 50, 2000, true };
    if (isSinglePolarityModel())
        return Range{ 100, 5000, true };
    return Range{ 0, 0, false };
}

double QuorinDriver_Generic_Model::calibrationVoltage() const
{
    if (isTwoPolarityModel())
        return 1000;
    if (isSinglePolarityModel())
        return 2500;
    return 0;
}

double QuorinDriver_Generic_Model::voltageCalibrationCurrent() const
{
    return isTwoPolarityModel() || isSinglePolarityModel() ? 100 : 0;
}

double QuorinDriver_Generic_Model::currentCalibrationCurrent() const
{
    return isTwoPolarityModel() || isSinglePolarityModel() ? 200 : 0;
}
