// What a script's "ui" element says about one panel. The main widget asks the settings, through
// the factory operation of the connected family, to build the panel, and places it in its column
// by the layout numbers. A factory returns null when this kind of panel does not exist for that
// family.
#pragma once

#include <boost/shared_ptr.hpp>

// Declarations are enough here, because the factories only name these types in pointers and in
// shared_ptr parameters. Code that creates or uses the objects has to include their own headers;
// settings code that merely passes them on does not.
class PlotDataStream;
class QWidget;

// Tarsil I, Tarsil II, Alto, Trio and Wavo each bring three types: a document, a request
// dispatcher and a stream interpreter.
class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;
class Tarsil_I_StreamInterpreter;
class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;
class Tarsil_II_StreamInterpreter;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinAlto_RequestDispatcher;
class Tarsil_QuorinAlto_StreamInterpreter;
// Calma, Generic and Ondo bring only a document and a dispatcher, which is why their factories
// below take neither a stream nor an interpreter.
class Tarsil_QuorinCalma_Document;
class Tarsil_QuorinCalma_RequestDispatcher;
class Tarsil_QuorinGeneric_Document;
class Tarsil_QuorinGeneric_RequestDispatcher;
class Tarsil_QuorinOndo_Document;
class Tarsil_QuorinOndo_RequestDispatcher;
class Tarsil_QuorinTrio_Document;
class Tarsil_QuorinTrio_RequestDispatcher;
class Tarsil_QuorinTrio_StreamInterpreter;
class Tarsil_QuorinWavo_Document;
class Tarsil_QuorinWavo_RequestDispatcher;
class Tarsil_QuorinWavo_StreamInterpreter;

// The interface has one factory per instrument family instead of a single one with a family
// argument, so each gets its own document and dispatcher types without casts. All of them are pure
// virtual, and the macro below repeats their signatures with override: a signature changed in only
// one of the two places no longer compiles, and a factory added only here leaves the classes that
// rely on the macro abstract.
class TarsilIWidgetSettings
{
public:
    // Virtual, so that settings of any panel kind can be deleted through a pointer to this
    // interface.
    virtual ~TarsilIWidgetSettings() {}

    // The short form of a factory: parent, document and dispatcher. A panel built through it gets
    // no data stream from its caller. The graph settings return null here and log a critical
    // message, so a caller has to test the result before placing it.
    virtual QWidget* createQuorinOndoWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                                            boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher> dispatcher) = 0;
    // The long form adds the plot data stream and the family's interpreter. The stream is a bare
    // pointer, so this call gives the panel no share in its lifetime, whereas the dispatcher and
    // the interpreter come as shared pointers that a panel can keep.
    virtual QWidget* createQuorinWavoWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                            boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,
                                            PlotDataStream* stream,
                                            boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter) = 0;
    // Short form again. The name and the types differ from those of the Ondo factory, so a caller
    // must pick the operation of the connected family itself; nothing here chooses it at run time.
    virtual QWidget* createQuorinCalmaWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                                             boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher> dispatcher) = 0;
    // Long form with the Trio types. The graph settings build a new widget on every call, so
    // calling twice for one panel gives two widgets.
    virtual QWidget* createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                            boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                            PlotDataStream* stream,
                                            boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter) = 0;
    // The last of the three factories in the short form; the graph settings answer it with null,
    // as they do for Ondo and Calma.
    virtual QWidget* createQuorinGenericWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                                               boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> dispatcher) = 0;
    // Long form with the Alto types; the argument order is the same in all five long factories:
    // parent, document, dispatcher, stream, interpreter.
    virtual QWidget* createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                            boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                            PlotDataStream* stream,
                                            boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter) = 0;
    // Long form with the Tarsil II types. Its name differs from that of the next factory by a
    // single letter, but the document types are unrelated, so a mix-up is caught when compiling.
    virtual QWidget* createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                           boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                           PlotDataStream* stream,
                                           boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter) = 0;
    virtual QWidget* createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                          boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                          PlotDataStream* stream,
                                          boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter) = 0;

    // Stretch factor of the panel in the main panel column.
    virtual int layoutStretch() = 0;
    // -1: a row of its own; any other number: all panels with that number share one row.
    virtual int layoutRow() = 0;
};

// Declares the eight factory operations above in a settings class that builds its panel for
// every family (each returns null where its panel does not exist).
#define TARSIL_WIDGET_SETTINGS_FACTORIES                                                                   \
    QWidget* createQuorinOndoWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,                 \
                                    boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher> dispatcher)      \
        override;                                                                                          \
    QWidget* createQuorinWavoWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,                 \
                                    boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,      \
                                    PlotDataStream* stream,                                                \
                                    boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter)     \
        override;                                                                                          \
    QWidget* createQuorinCalmaWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,               \
                                     boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher> dispatcher)    \
        override;                                                                                          \
    QWidget* createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,                 \
                                    boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,      \
                                    PlotDataStream* stream,                                                \
                                    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter)     \
        override;                                                                                          \
    QWidget* createQuorinGenericWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,           \
                                       boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> dispatcher) \
        override;                                                                                          \
    QWidget* createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,                 \
                                    boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,      \
                                    PlotDataStream* stream,                                                \
                                    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter)     \
        override;                                                                                          \
    QWidget* createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,                          \
                                   boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,               \
                                   PlotDataStream* stream,                                                 \
                                   boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter) override;    \
    QWidget* createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,                            \
                                  boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,                 \
                                  PlotDataStream* stream,                                                  \
                                  boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter) override;
