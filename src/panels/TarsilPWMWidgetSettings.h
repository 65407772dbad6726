// The settings of a script's "pwmcontrol" element: which rows and groups the PWM panel shows and
// the upper bounds of its duty-cycle inputs. The factory operations build the PWM panel of
// Tarsil I, Tarsil II, Trio and Basso, and register the Tarsil I, Tarsil II and Basso panels with
// every PWM-override action of the script.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "panels/TarsilPWMOverrideScriptAction.h"

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilPWMWidgetSettingsTraits
{
};

class TarsilPWMWidgetSettings : public TarsilIWidgetSettings,
                                public TarsilPWMWidgetSettingsTraits,
                                public Properties<TarsilPWMWidgetSettingsTraits>
{
public:
    enum Id {
        ShowFrequency = 1, // bool, true
        ShowPWM1 = 2,      // bool, true
        ShowPWM2 = 3,      // bool, true
        PWMMaxLimit = 4,   // int 0 .. 100, 100
        PWM1MaxLimit = 5,  // int 0 .. 100, 100
        PWM2MaxLimit = 6,  // int 0 .. 100, 100
        ShowPWMOnly = 7,   // bool, true
        ShowDigiOnly = 8,  // bool, false
        ShowTimer = 9      // bool, false
    };

    TarsilPWMWidgetSettings();
    // From a "pwmcontrol" element; messages go to result. actions is the script's list of
    // PWM-override actions, which may still grow after this element has been read.
    TarsilPWMWidgetSettings(const QDomNode& element, XmlScriptResult& result,
                            TarsilPWMOverrideScriptActionList* actions);
    ~TarsilPWMWidgetSettings() override;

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
                                   boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                   PlotDataStream* stream,
                                   boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter) override;
    QWidget* createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                  boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                  PlotDataStream* stream,
                                  boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter) override;

    int layoutStretch() override { return 0; }
    int layoutRow() override { return -1; }

private:
    void setDefaults();
    void registerPanel(TarsilPWMOverrideScriptAction::IPWMOverride* panel);

    TarsilPWMOverrideScriptActionList* m_pPWMOverrideActions = nullptr;
};
