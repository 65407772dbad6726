// The number questions of the calibration dialogs, behind an interface so that the procedures
// can run without a user (tests answer the questions themselves).
#pragma once

#include <QString>

class QWidget;

class CalibrationIInput
{
public:
    virtual ~CalibrationIInput() {}

    // Asks for a number between minimum and maximum. Returns false when the user cancels;
    // otherwise stores the answer in value.
    virtual bool getDouble(QWidget* parent, const QString& title, const QString& label, double initial,
                           double minimum, double maximum, int decimals, double* value) = 0;
};
