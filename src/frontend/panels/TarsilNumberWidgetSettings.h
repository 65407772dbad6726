// The settings of a script's "number" element: which sample sources get a big read-out, how many
// decimals it shows, whether a Clear counters button is offered, and how each channel is
// labelled, scaled and offset. The factory operations build the number panel of Tarsil I and II,
// Alto and Trio.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QMap>
#include <QSet>

class TarsilNumberWidgetSettingsTraits
{
};

class TarsilNumberWidgetSettings : public TarsilIWidgetSettings,
                                   public TarsilNumberWidgetSettingsTraits,
                                   public Properties<TarsilNumberWidgetSettingsTraits>
{
public:
    enum Id {
        SampleSources = 0,          // int bit set, 0
        DecimalDigits = 1,          // int 0 .. 6, 3
        ShowClearCounterWidget = 2, // bool false
    };

    TarsilNumberWidgetSettings();
    // From a "number" element; messages go to result.
    TarsilNumberWidgetSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilNumberWidgetSettings(const TarsilNumberWidgetSettings& other);
    TarsilNumberWidgetSettings& operator=(const TarsilNumberWidgetSettings& other);
    ~TarsilNumberWidgetSettings() override;

    static const QSet<int>& allowedSampleSources();

    const QMap<int, TarsilDataPresentationSettings>& presentations() const { return m_presentations; }
    QMap<int, TarsilDataPresentationSettings>& presentations() { return m_presentations; }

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

    int layoutStretch() override { return 1; }
    int layoutRow() override { return -1; }

private:
    QMap<int, TarsilDataPresentationSettings> m_presentations;
};
