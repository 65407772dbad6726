/*
 * Turns the attributes of a script element into stored property values, and hands those values to
 * the PWM panel that it builds for the chosen instrument family. A constructor fills in defaults
 * and, when given an element, reads the attributes over them. Later a factory operation is called,
 * and the type of its document selects the panel constructor that runs. Three of the four families
 * with a panel also have it added as an observer to the script's override actions. The remaining
 * families end in a shared helper that reports the call and yields null.
 */
#include "controls/TarsilPWMWidgetSettings.h"

#include "controls/TarsilPWMWidget.h"

#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QtGlobal>

typedef TarsilPWMWidgetSettings Settings;

namespace {

// Shared ending for the factories without a panel. A debug build stops at the assertion; where
// assertions are compiled out, the message is logged and the caller gets a null widget, which it
// has to expect.
QWidget* noPWMPanel(const char* family)
{
    Q_ASSERT_X(false, "TarsilPWMWidgetSettings", "family without PWM panel");
    qCritical("TarsilPWMWidgetSettings: a %s has no PWM panel", family);
    return nullptr;
}

} // namespace

// Settings built this way keep a null action list, which registerPanel() expects to be set. A
// panel built from them in a release build observes no action.
TarsilPWMWidgetSettings::TarsilPWMWidgetSettings()
{
    setDefaults();
}

TarsilPWMWidgetSettings::TarsilPWMWidgetSettings(const QDomNode& element, XmlScriptResult& result,
                                                 TarsilPWMOverrideScriptActionList* actions)
    : m_pPWMOverrideActions(actions)
{
    // This has to run before parsing: it assigns all nine values, so running it afterwards would
    // overwrite what the script asked for.
    setDefaults();
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowFrequency"), false, this, ShowFrequency));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowPWM1"), false, this, ShowPWM1));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowPWM2"), false, this, ShowPWM2));
    // The three limits are separate values and none is derived from another here. All accept 0 to
    // 100, and their default of 100 is the top of that range.
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("PWMMaxLimit"), 0, 100, false, this, PWMMaxLimit));
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("PWM1MaxLimit"), 0, 100, false, this,
                                                         PWM1MaxLimit));
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("PWM2MaxLimit"), 0, 100, false, this,
                                                         PWM2MaxLimit));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowPWMOnly"), false, this, ShowPWMOnly));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowDigiOnly"), false, this, ShowDigiOnly));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowTimer"), false, this, ShowTimer));
    // The constructor has no failure value of its own. What parsing returns is added to the
    // caller's result, so that is the place to look for problems with the element.
    result.add(attributes.parse(element));
}

TarsilPWMWidgetSettings::~TarsilPWMWidgetSettings() {}

// Covers every Id of the enum. A new Id needs a default here as well as an attribute in the
// parsing constructor.
void TarsilPWMWidgetSettings::setDefaults()
{
    setValue(ShowFrequency, true);
    setValue(ShowPWM1, true);
    setValue(ShowPWM2, true);
    setValue(PWMMaxLimit, 100);
    setValue(PWM1MaxLimit, 100);
    setValue(PWM2MaxLimit, 100);
    setValue(ShowPWMOnly, true);
    setValue(ShowDigiOnly, false);
    setValue(ShowTimer, false);
}

// Walks the action list as it stands when the panel is built, not when the element was read, so
// actions added in between are included. An action added after this call does not get the panel.
void TarsilPWMWidgetSettings::registerPanel(TarsilPWMOverrideScriptAction::IPWMOverride* panel)
{
    Q_ASSERT_X(m_pPWMOverrideActions, "TarsilPWMWidgetSettings", "m_pPWMOverrideActions");
    // With assertions compiled out, this test is what keeps a null list from being dereferenced
    // below.
    if (!m_pPWMOverrideActions)
        return;
    for (const TarsilPWMOverrideScriptActionPtr& action : *m_pPWMOverrideActions)
        action->addObserver(panel);
}

QWidget* TarsilPWMWidgetSettings::createQuorinOndoWidget(QWidget*, Tarsil_QuorinOndo_Document*,
                                                         boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher>)
{
    return noPWMPanel("Quorin Ondo");
}

QWidget* TarsilPWMWidgetSettings::createQuorinWavoWidget(QWidget*, Tarsil_QuorinWavo_Document*,
                                                         boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>,
                                                         PlotDataStream*,
                                                         boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter>)
{
    return noPWMPanel("Quorin Wavo");
}

QWidget* TarsilPWMWidgetSettings::createQuorinCalmaWidget(QWidget*, Tarsil_QuorinCalma_Document*,
                                                          boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>)
{
    return noPWMPanel("Quorin Calma");
}

QWidget* TarsilPWMWidgetSettings::createQuorinGenericWidget(QWidget*, Tarsil_QuorinGeneric_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>)
{
    return noPWMPanel("Quorin Generic");
}

// The stream and the interpreter go unused. The dispatcher converts to the base pointer that the
// panel's constructor takes.
QWidget* TarsilPWMWidgetSettings::createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                                         PlotDataStream*,
                                                         boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter>)
{
    // The Trio's outputs are never held by an override action.
    return new TarsilPWMWidget(parent, document, dispatcher, this);
}

// The panel must exist before it can be registered, since the actions are given the object itself
// as their observer.
QWidget* TarsilPWMWidgetSettings::createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                                         PlotDataStream*,
                                                         boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>)
{
    TarsilPWMWidget* panel = new TarsilPWMWidget(parent, document, dispatcher, this);
    registerPanel(panel);
    return panel;
}

// The one factory that passes its interpreter on: the Tarsil II panel is also a trip handler, and
// the notice comes from the stream.
QWidget* TarsilPWMWidgetSettings::createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                                        boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                                        PlotDataStream*,
                                                        boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
{
    TarsilPWMWidget* panel = new TarsilPWMWidget(parent, document, dispatcher, this, interpreter);
    registerPanel(panel);
    return panel;
}

QWidget* TarsilPWMWidgetSettings::createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                                       boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                                       PlotDataStream*,
                                                       boost::shared_ptr<Tarsil_I_StreamInterpreter>)
{
    TarsilPWMWidget* panel = new TarsilPWMWidget(parent, document, dispatcher, this);
    registerPanel(panel);
    return panel;
}
