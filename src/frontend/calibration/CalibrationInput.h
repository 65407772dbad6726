// Where the calibration dialogs get their number questions answered: a QInputDialog unless a
// test has installed answers of its own.
#pragma once

#include "frontend/calibration/CalibrationIInput.h"

class CalibrationInput
{
public:
    // The input in use; the Qt one when none was installed.
    static CalibrationIInput& current();
    // Puts an input in place (not owned; null restores the Qt one) and returns the one that was
    // installed before (null for the Qt one).
    static CalibrationIInput* install(CalibrationIInput* input);
};
