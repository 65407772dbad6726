/*
 * Keeps a number panel's options as three properties and a map of per-source presentations. A
 * default object is complete by itself; reading an element lays the script's attributes and then
 * its presentation children over those defaults. Copying carries over the properties and the map,
 * but nothing of the interface base. The families whose factory operations are defined here get no
 * panel, only a critical message and a null pointer.
 */
#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include "frontend/panels/TarsilPanelSettingsReading.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QtGlobal>

typedef TarsilNumberWidgetSettings Number;

namespace {

QWidget* noNumberPanel(const char* family)
{
    // The message is logged and the program carries on, so a caller of these factory operations
    // has to expect a null widget.
    qCritical("TarsilNumberWidgetSettings: a %s has no number panel", family);
    return nullptr;
}

} // namespace

TarsilNumberWidgetSettings::TarsilNumberWidgetSettings()
{
    setValue(SampleSources, 0);
    setValue(DecimalDigits, 3);
    setValue(ShowClearCounterWidget, false);
    // The entries have to be there before a script is read: a presentation child that names a
    // SampleSource is dropped when the map has no entry for it.
    defaultDataPresentations(m_presentations);
}

TarsilNumberWidgetSettings::TarsilNumberWidgetSettings(const QDomNode& element, XmlScriptResult& result)
{
    *this = TarsilNumberWidgetSettings();
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Number, QSet<int> >(QStringLiteral("SampleSources"),
                                                              allowedSampleSources(), false, this, SampleSources));
    attributes.add(new XmlScriptAttribute<Number, int>(QStringLiteral("DecimalDigits"), 0, 6, false, this,
                                                       DecimalDigits));
    attributes.add(new XmlScriptAttribute<Number, bool>(QStringLiteral("ShowClearCounterWidget"), false, this,
                                                        ShowClearCounterWidget));
    result.add(attributes.parse(element));

    // Children are taken in document order and each refines what the map holds by then, so of two
    // children for one SampleSource the second builds on the first. Text, comments and other
    // elements are passed over.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement() && child.nodeName() == QLatin1String("presentation"))
            TarsilPanelSettingsReading::readPresentation(child, m_presentations, result);
    }
}

TarsilNumberWidgetSettings::TarsilNumberWidgetSettings(const TarsilNumberWidgetSettings& other)
    : TarsilIWidgetSettings(),
      TarsilNumberWidgetSettingsTraits(),
      Properties<TarsilNumberWidgetSettingsTraits>(other),
      m_presentations(other.m_presentations)
{
}

TarsilNumberWidgetSettings& TarsilNumberWidgetSettings::operator=(const TarsilNumberWidgetSettings& other)
{
    Properties<TarsilNumberWidgetSettingsTraits>::operator=(other);
    m_presentations = other.m_presentations;
    return *this;
}

TarsilNumberWidgetSettings::~TarsilNumberWidgetSettings()
{
    m_presentations.clear();
}

const QSet<int>& TarsilNumberWidgetSettings::allowedSampleSources()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for the attribute that receives it.
    static const QSet<int> allowed = TarsilPanelSettingsReading::sampleSourceFlags();
    return allowed;
}

QWidget* TarsilNumberWidgetSettings::createQuorinOndoWidget(QWidget*, Tarsil_QuorinOndo_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher>)
{
    return noNumberPanel("Quorin Ondo");
}

QWidget* TarsilNumberWidgetSettings::createQuorinWavoWidget(QWidget*, Tarsil_QuorinWavo_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>,
                                                            PlotDataStream*,
                                                            boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter>)
{
    return noNumberPanel("Quorin Wavo");
}

QWidget* TarsilNumberWidgetSettings::createQuorinCalmaWidget(QWidget*, Tarsil_QuorinCalma_Document*,
                                                             boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>)
{
    return noNumberPanel("Quorin Calma");
}

QWidget* TarsilNumberWidgetSettings::createQuorinGenericWidget(QWidget*, Tarsil_QuorinGeneric_Document*,
                                                               boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>)
{
    return noNumberPanel("Quorin Generic");
}
