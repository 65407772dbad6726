#pragma once

#include <boost/shared_ptr.hpp>

class PlotDataStream;
class QDialog;
class QWidget;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinAlto_RequestDispatcher;
class Tarsil_QuorinAlto_StreamInterpreter;
class Tarsil_QuorinGeneric_Document;
class Tarsil_QuorinGeneric_RequestDispatcher;
class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;
class Tarsil_I_StreamInterpreter;
class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;
class Tarsil_II_StreamInterpreter;

// The one place that creates the calibration dialogs. They write into the instrument's
// calibration memory and are for developers only: without developer mode nothing is created.
class CalibrationDialogFactory
{
public:
    enum Family { TarsilI, TarsilII, Alto, Generic };

    // What a dialog works on; only the members of the family asked for need to be set.
    struct Targets
    {
        PlotDataStream* stream = nullptr;
        Tarsil_I_Document* tarsilIDocument = nullptr;
        boost::shared_ptr<Tarsil_I_RequestDispatcher> tarsilIDispatcher;
        boost::shared_ptr<Tarsil_I_StreamInterpreter> tarsilIInterpreter;
        Tarsil_II_Document* tarsilIIDocument = nullptr;
        boost::shared_ptr<Tarsil_II_RequestDispatcher> tarsilIIDispatcher;
        boost::shared_ptr<Tarsil_II_StreamInterpreter> tarsilIIInterpreter;
        Tarsil_QuorinAlto_Document* altoDocument = nullptr;
        boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> altoDispatcher;
        boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> altoInterpreter;
        Tarsil_QuorinGeneric_Document* genericDocument = nullptr;
        boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> genericDispatcher;
    };

    // The family's calibration dialog with the parent, or null outside developer mode, for a
    // family outside the list, or when the family's targets are missing.
    static QDialog* create(bool developerMode, Family family, QWidget* parent, const Targets& targets);
};
