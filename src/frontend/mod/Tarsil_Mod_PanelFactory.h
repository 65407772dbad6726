#pragma once

#include <boost/shared_ptr.hpp>

class PlotDataStream;
class QWidget;
class Tarsil_Mod_Document;
class Tarsil_Mod_RequestDispatcher;
class Tarsil_Mod_Schematic;
class Tarsil_Mod_StreamInterpreter;

// Builds the one panel a Tarsil Mod shows, for the extension board in the Document, and starts
// the instrument's continuous stream; or a board's schematic without any instrument, for the
// command line's preview.
//
//   type 3 "Tarsil-Ext-R", 5 "Tarsil-Ext-RC", 7 "Tarsil-Ext-Bridge": schematic, 0.2 s per reading
//   type 9 "Tarsil-Ext-RC-Osc": schematic, 0.01 s per reading
//   any other type: the debug panel
namespace Tarsil_Mod_PanelFactory {

// The board resource name of an extension type, empty for a type without a schematic.
const char* boardName(int type);

// The panel for the Document's extension board, a child of parent. It sets the Document's
// sampling block (flag on, the board's period code), configures the interpreter with it and
// starts the stream with averaging 1.
QWidget* createPanel(QWidget* parent, Tarsil_Mod_Document* document,
                     const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher,
                     PlotDataStream* stream,
                     const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter);

// A board's schematic without an instrument; type 3, 5 or 7. Sends nothing.
Tarsil_Mod_Schematic* createSchematic(QWidget* parent, int type);

} // namespace Tarsil_Mod_PanelFactory
