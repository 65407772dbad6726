/*
 * Turns the board type stored in the Document into a panel and sets the stream going for it. The
 * type selects a resource name, and an empty name selects the debug panel; the same type selects
 * the period code sent to the instrument and the time step given to the schematic. The panel is
 * built first, then the sampling block is filled, the interpreter configured and the stream
 * started.
 */
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"

#include "frontend/mod/Tarsil_Mod_DebugWidget.h"
#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Resource.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"

#include "plot/PlotDataStream.h"
#include "settings/VariantConversion.h"

namespace {

// Period codes the stream is started with; the schematic's time step assumes one reading per
// step at these codes.
const int SlowPeriodCode = 4;  // 0.2 s
// Code and time step must change together: the schematic advances its time axis by the step for
// each reading and never measures time.
const int FastPeriodCode = 0;  // 0.01 s
const double SlowTimeStep = 0.2;
const double FastTimeStep = 0.01;

} // namespace

namespace Tarsil_Mod_PanelFactory {

const char* boardName(int type)
{
    switch (type) {
    case 3:
        return "Tarsil-Ext-R";
    case 5:
        return "Tarsil-Ext-RC";
    case 7:
        return "Tarsil-Ext-Bridge";
    case 9:
        return "Tarsil-Ext-RC-Osc";
    default:
        return "";
    }
}

QWidget* createPanel(QWidget* parent, Tarsil_Mod_Document* document,
                     const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher,
                     PlotDataStream* stream,
                     const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter)
{
    Q_ASSERT(document);
    Q_ASSERT(interpreter);
    // The board must have been read before this point, since the type is looked up once and the
    // panel does not change afterwards.
    const int type = variantToInt(document->getExtension().value(Tarsil_Mod_DriverExtension::Type));
    const QString board = QString::fromLatin1(boardName(type));
    QWidget* panel = nullptr;
    int periodCode = SlowPeriodCode;
    if (!board.isEmpty()) {
        const bool fast = type == 9;
        periodCode = fast ? FastPeriodCode : SlowPeriodCode;
        // A local is enough, because the schematic takes what it needs from the resource in its
        // constructor.
        const Tarsil_Mod_Resource resource(board);
        panel = new Tarsil_Mod_Schematic(parent, document, dispatcher, stream, interpreter, resource,
                                         fast ? FastTimeStep : SlowTimeStep);
    } else {
        panel = new Tarsil_Mod_DebugWidget(parent, document, dispatcher, stream, interpreter);
    }
    Tarsil_Mod_DriverSampling& sampling = document->getSampling();
    sampling.setValue(Tarsil_Mod_DriverSampling::Flag, true);
    sampling.setValue(Tarsil_Mod_DriverSampling::RunCode, periodCode);
    // The interpreter gets the same block that the start command later takes from the Document, so
    // both agree on the stream's settings.
    if (interpreter)
        interpreter->configure(sampling);
    if (stream)
        stream->start(1);
    return panel;
}

Tarsil_Mod_Schematic* createSchematic(QWidget* parent, int type)
{
    // Type 9 has a board name but is refused, as the schematic below is built with the slow time
    // step.
    if (type != 3 && type != 5 && type != 7) {
        Q_ASSERT_X(false, "Tarsil_Mod_PanelFactory::createSchematic", "0");
        return nullptr;
    }
    const Tarsil_Mod_Resource resource(QString::fromLatin1(boardName(type)));
    return new Tarsil_Mod_Schematic(parent, nullptr, boost::shared_ptr<Tarsil_Mod_RequestDispatcher>(),
                                    nullptr, boost::shared_ptr<Tarsil_Mod_StreamInterpreter>(),
                                    resource, SlowTimeStep);
}

} // namespace Tarsil_Mod_PanelFactory
