// What a script's "psucontrol" element says about one power-supply panel. Only the Alto and
// Basso panel reads the values; every supply family gets its panel from the factory operation
// of its family, the two data-acquisition families none.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilPSUWidgetSettingsTraits
{
};

class TarsilPSUWidgetSettings : public TarsilIWidgetSettings,
                                public TarsilPSUWidgetSettingsTraits,
                                public Properties<TarsilPSUWidgetSettingsTraits>
{
public:
    enum Id {
        ShowPolarity = 0, // bool, true: the Alto panel offers its "Polarity" selector
        ShowMode = 1,     // bool, false: the Alto panel offers "Mode" and the Sweep page
        VoltageLimit = 2, // int 0 .. 2000, 2000: upper bound of the Alto's voltage inputs [V]
        CurrentLimit = 3  // int 0 .. 1000, 1000: upper bound of the Alto's current limits [uA]
    };

    TarsilPSUWidgetSettings();
    // From a "psucontrol" element; messages go to result, whose ok flag clears on any fault.
    TarsilPSUWidgetSettings(const QDomNode& element, XmlScriptResult& result);
    ~TarsilPSUWidgetSettings() override;

    QWidget* createQuorinOndoWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                                    boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher> dispatcher) override;
    QWidget* createQuorinWavoWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                    boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,
                                    PlotDataStream* stream,
                                    boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter) override;
    QWidget* createQuorinCalmaWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                                     boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher> dispatcher) override;
    QWidget* createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                    boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                    PlotDataStream* stream,
                                    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter) override;
    QWidget* createQuorinGenericWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                                       boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> dispatcher) override;
    QWidget* createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                    boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                    PlotDataStream* stream,
                                    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter) override;
    QWidget* createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                   boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher, PlotDataStream* stream,
                                   boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter) override;
    QWidget* createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                  boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher, PlotDataStream* stream,
                                  boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter) override;

    int layoutStretch() override { return 0; }
    int layoutRow() override { return -1; }
};
