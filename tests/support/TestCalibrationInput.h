// Answers the number questions of the calibration dialogs from a list prepared by the test, and
// remembers what was asked.
#pragma once

#include "frontend/calibration/CalibrationInput.h"

#include <QList>
#include <QStringList>

class TestCalibrationInput : public CalibrationIInput
{
public:
    TestCalibrationInput() : m_previous(CalibrationInput::install(this)) {}
    ~TestCalibrationInput() override { CalibrationInput::install(m_previous); }

    bool getDouble(QWidget*, const QString& title, const QString& label, double initial, double minimum,
                   double maximum, int decimals, double* value) override
    {
        asked << QStringLiteral("%1 | %2 | %3 | %4..%5 | %6")
                     .arg(title, label)
                     .arg(initial)
                     .arg(minimum)
                     .arg(maximum)
                     .arg(decimals);
        if (answers.isEmpty())
            return false;
        *value = answers.takeFirst();
        return true;
    }

    // Answers taken in order; an empty list answers "cancelled".
    QList<double> answers;
    QStringList asked;

private:
    CalibrationIInput* m_previous;
};
