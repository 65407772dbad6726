#include "controls/TarsilSignalGeneratorWidgetSettings.h"

#include "controls/TarsilSignalGeneratorWidget.h"

#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"

#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QtGlobal>

typedef TarsilSignalGeneratorWidgetSettings Settings;

namespace {

// A debug build stops at the assertion. Where Qt's assertions are compiled out, the call is logged
// and the factory's caller gets null instead of a widget.
QWidget* noSignalGenerator(const char* family)
{
    Q_ASSERT_X(false, "TarsilSignalGeneratorWidgetSettings", "family without signal generator");
    qCritical("TarsilSignalGeneratorWidgetSettings: a %s has no signal generator", family);
    return nullptr;
}

} // namespace

TarsilSignalGeneratorWidgetSettings::TarsilSignalGeneratorWidgetSettings()
{
    setDefaults();
}

TarsilSignalGeneratorWidgetSettings::TarsilSignalGeneratorWidgetSettings(const DeviceProductId& identity,
                                                                         const DeviceVersion& firmware,
                                                                         const QDomNode& element,
                                                                         XmlScriptResult& result)
{
    // Must come before the parsing, so that value() below finds a defined setting for whatever the
    // element does not set.
    setDefaults();
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowGraph"), false, this, ShowGraph));
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("DACNumber"), 1, 2, false, this, DACNumber));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("SweepMode"), false, this, SweepMode));
    result.add(attributes.parse(element));

    // Runs after parse() because it needs the final values. The instrument is checked first and
    // only one text is kept: a sweep with DACNumber 2 on unsuitable firmware reports the firmware,
    // not the channel. Without SweepMode nothing is checked here, so DACNumber 2 alone raises no
    // error.
    if (value(SweepMode).toBool()) {
        if (!Tarsil_II_DriverDAC::sweepRunsOn(identity, firmware))
            m_errorText = QStringLiteral(
                "Sweep mode is only supported for Tarsil-II devices with a firmware version of 3.2 or higher!");
        else if (value(DACNumber).toInt() != 1)
            m_errorText = QStringLiteral("Sweep mode is only supported on ADC channel 1!");
    }
}

TarsilSignalGeneratorWidgetSettings::~TarsilSignalGeneratorWidgetSettings() {}

void TarsilSignalGeneratorWidgetSettings::setDefaults()
{
    setValue(ShowGraph, false);
    setValue(DACNumber, 1);
    setValue(SweepMode, false);
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinOndoWidget(
    QWidget*, Tarsil_QuorinOndo_Document*, boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher>)
{
    return noSignalGenerator("Quorin Ondo");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinWavoWidget(
    QWidget*, Tarsil_QuorinWavo_Document*, boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>, PlotDataStream*,
    boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter>)
{
    return noSignalGenerator("Quorin Wavo");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinCalmaWidget(
    QWidget*, Tarsil_QuorinCalma_Document*, boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>)
{
    return noSignalGenerator("Quorin Calma");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinTrioWidget(
    QWidget*, Tarsil_QuorinTrio_Document*, boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>, PlotDataStream*,
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter>)
{
    return noSignalGenerator("Quorin Trio");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinGenericWidget(
    QWidget*, Tarsil_QuorinGeneric_Document*, boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>)
{
    return noSignalGenerator("Quorin Generic");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createQuorinAltoWidget(
    QWidget*, Tarsil_QuorinAlto_Document*, boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>, PlotDataStream*,
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>)
{
    return noSignalGenerator("Quorin Alto");
}

QWidget* TarsilSignalGeneratorWidgetSettings::createTarsil_IIWidget(
    QWidget* parent, Tarsil_II_Document* document, boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
    PlotDataStream* stream, boost::shared_ptr<Tarsil_II_StreamInterpreter>)
{
    // The document's type selects the widget constructor. Passing the dispatcher as a pointer to
    // its base class needs its complete type, hence the include of its header above.
    return new TarsilSignalGeneratorWidget(parent, document, dispatcher, stream, this);
}

QWidget* TarsilSignalGeneratorWidgetSettings::createTarsil_IWidget(
    QWidget* parent, Tarsil_I_Document* document, boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
    PlotDataStream*, boost::shared_ptr<Tarsil_I_StreamInterpreter>)
{
    return new TarsilSignalGeneratorWidget(parent, document, dispatcher, this);
}
