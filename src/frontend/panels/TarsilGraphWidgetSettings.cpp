/*
 * Gathers what a graph panel needs to be built: the scalar options, stored by id in the Properties
 * base, and two containers with the channel presentations and the calculated channels. The default
 * constructor sets a complete starting state; the parsing constructor begins from that state, then
 * applies the element's attributes and after them its child elements. Copying carries all three
 * parts. The three factories defined here log a message and return null.
 */
#include "frontend/panels/TarsilGraphWidgetSettings.h"

#include "frontend/panels/TarsilPanelSettingsReading.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QtGlobal>

typedef TarsilGraphWidgetSettings Graph;

namespace {

// Shared end of the factories without a graph panel: the family name goes into a critical log
// message, and the null result tells the caller that there is no widget to place.
QWidget* noGraphPanel(const char* family)
{
    qCritical("TarsilGraphWidgetSettings: a %s has no graph panel", family);
    return nullptr;
}

} // namespace

TarsilGraphWidgetSettings::TarsilGraphWidgetSettings()
{
    setValue(SampleSources, 0);
    setValue(ShowCursor1, true);
    setValue(ShowCursor2, true);
    setValue(ShowSamplingWidget, false);
    setValue(ShowADCRangeWidget, false);
    setValue(ShowClearCounterWidget, false);
    setValue(ShowVisibilityWidget, false);
    setValue(ShowCursorWidget, true);
    setValue(ShowTriggerWidget, false);
    setValue(ShowLPFilterWidget, false);
    setValue(Antialiasing, true);
    setValue(IncrementalUpdate, true);
    defaultDataPresentations(m_presentations);
}

// The defaults are assigned first, so an attribute or child element that the script leaves out
// keeps its default value.
TarsilGraphWidgetSettings::TarsilGraphWidgetSettings(const QDomNode& element, XmlScriptResult& result)
{
    *this = TarsilGraphWidgetSettings();
    const QSet<int>& allowed = allowedSampleSources();

    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Graph, QSet<int> >(QStringLiteral("SampleSources"), allowed, false, this,
                                                             SampleSources));
    // The order must follow the enum Id from ShowCursor1 on, because each name is paired with the
    // next id: ShowCursorWidget, at index 6, gets 1 + 6 = 7. A name inserted or moved here alone
    // would write its value to another option.
    const char* const flags[] = {"ShowCursor1",        "ShowCursor2",      "ShowSamplingWidget",
                                 "ShowADCRangeWidget", "ShowClearCounterWidget", "ShowVisibilityWidget",
                                 "ShowCursorWidget",   "ShowTriggerWidget", "ShowLPFilterWidget",
                                 "Antialiasing",       "IncrementalUpdate"};
    int id = ShowCursor1;
    for (const char* name : flags)
        attributes.add(new XmlScriptAttribute<Graph, bool>(QString::fromLatin1(name), false, this, id++));
    // The outcome of the attributes is only added to result; the child elements are read whatever
    // it says.
    result.add(attributes.parse(element));

    // Comments and text between the elements are nodes too and are skipped. An element with
    // another name than the two below is passed over without a message.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const QString name = child.nodeName();
        // Presentations are read into the map that already holds the defaults, while each
        // calculation is appended, so calculations keep the script's order and repeated ones all
        // stay.
        if (name == QLatin1String("presentation"))
            TarsilPanelSettingsReading::readPresentation(child, m_presentations, result);
        else if (name == QLatin1String("calculation"))
            m_calculations.append(TarsilCalculationSettings(child, result));
    }
}

// Only the Properties base is copied from other; the interface and the traits class hold no data,
// so they are simply default constructed.
TarsilGraphWidgetSettings::TarsilGraphWidgetSettings(const TarsilGraphWidgetSettings& other)
    : TarsilIWidgetSettings(),
      TarsilGraphWidgetSettingsTraits(),
      Properties<TarsilGraphWidgetSettingsTraits>(other),
      m_presentations(other.m_presentations),
      m_calculations(other.m_calculations)
{
}

// The parsing constructor depends on this to take over the defaults, so a new member must be added
// here as well as in the copy constructor.
TarsilGraphWidgetSettings& TarsilGraphWidgetSettings::operator=(const TarsilGraphWidgetSettings& other)
{
    Properties<TarsilGraphWidgetSettingsTraits>::operator=(other);
    m_presentations = other.m_presentations;
    m_calculations = other.m_calculations;
    return *this;
}

TarsilGraphWidgetSettings::~TarsilGraphWidgetSettings()
{
    m_calculations.clear();
    m_presentations.clear();
}

// The set is built on the first call and then shared; the reference stays valid until the
// program's static objects are destroyed.
const QSet<int>& TarsilGraphWidgetSettings::allowedSampleSources()
{
    static const QSet<int> allowed = TarsilPanelSettingsReading::sampleSourceFlags();
    return allowed;
}

QWidget* TarsilGraphWidgetSettings::createQuorinOndoWidget(QWidget*, Tarsil_QuorinOndo_Document*,
                                                           boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher>)
{
    return noGraphPanel("Quorin Ondo");
}

QWidget* TarsilGraphWidgetSettings::createQuorinCalmaWidget(QWidget*, Tarsil_QuorinCalma_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>)
{
    return noGraphPanel("Quorin Calma");
}

QWidget* TarsilGraphWidgetSettings::createQuorinGenericWidget(QWidget*, Tarsil_QuorinGeneric_Document*,
                                                              boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>)
{
    return noGraphPanel("Quorin Generic");
}
