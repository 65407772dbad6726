/*
 * Answers number questions through one replaceable global input, with a Qt dialog as the fallback.
 */
#include "frontend/calibration/CalibrationInput.h"

#include <QInputDialog>

namespace {

class QtInput : public CalibrationIInput
{
public:
    bool getDouble(QWidget* parent, const QString& title, const QString& label, double initial, double minimum,
                   double maximum, int decimals, double* value) override
    {
        bool ok = false;
        const double answer = QInputDialog::getDouble(parent, title, label, initial, minimum, maximum, decimals, &ok);
        // A cancel leaves the caller's value as it was.
        if (ok)
            *value = answer;
        return ok;
    }
};

CalibrationIInput* g_installed = nullptr;

} // namespace

CalibrationIInput& CalibrationInput::current()
{
    // Created on first use and kept until the program ends, so the returned reference stays valid.
    static QtInput qtInput;
    return g_installed ? *g_installed : qtInput;
}

CalibrationIInput* CalibrationInput::install(CalibrationIInput* input)
{
    CalibrationIInput* previous = g_installed;
    g_installed = input;
    return previous;
}
