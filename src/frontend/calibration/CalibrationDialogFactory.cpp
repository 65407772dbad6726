/*
 * Checks the developer mode, then the targets of the requested family, and only then constructs
 * that family's dialog. A null result therefore means that nothing was created. The dialog gets
 * the parent passed in, which deletes it with its other children.
 */
#include "frontend/calibration/CalibrationDialogFactory.h"

#include "frontend/calibration/Tarsil_II_CalibrateDialog.h"
#include "frontend/calibration/Tarsil_QuorinAlto_CalibrateDialog.h"
#include "frontend/calibration/Tarsil_QuorinGeneric_CalibrateDialog.h"
#include "frontend/calibration/Tarsil_I_CalibrateDialog.h"

QDialog* CalibrationDialogFactory::create(bool developerMode, Family family, QWidget* parent, const Targets& targets)
{
    if (!developerMode)
        return nullptr;
    switch (family) {
    case TarsilI:
        // The three targets are checked here because the dialog works on them; the stream is
        // passed on unchecked and may be null.
        if (!targets.tarsilIDocument || !targets.tarsilIDispatcher || !targets.tarsilIInterpreter)
            return nullptr;
        return new Tarsil_I_CalibrateDialog(parent, targets.tarsilIDocument, targets.tarsilIDispatcher,
                                            targets.stream, targets.tarsilIInterpreter);
    case TarsilII:
        if (!targets.tarsilIIDocument || !targets.tarsilIIDispatcher || !targets.tarsilIIInterpreter)
            return nullptr;
        // This dialog deletes itself when closed, so a caller must not keep the plain pointer
        // beyond that.
        return new Tarsil_II_CalibrateDialog(parent, targets.tarsilIIDocument, targets.tarsilIIDispatcher,
                                             targets.stream, targets.tarsilIIInterpreter);
    case Alto:
        if (!targets.altoDocument || !targets.altoDispatcher || !targets.altoInterpreter)
            return nullptr;
        return new Tarsil_QuorinAlto_CalibrateDialog(parent, targets.altoDocument, targets.altoDispatcher,
                                                     targets.stream, targets.altoInterpreter);
    case Generic:
        // This family's dialog takes neither a stream nor an interpreter.
        if (!targets.genericDocument || !targets.genericDispatcher)
            return nullptr;
        return new Tarsil_QuorinGeneric_CalibrateDialog(parent, targets.genericDocument, targets.genericDispatcher);
    default:
        return nullptr;
    }
}
