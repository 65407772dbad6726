#pragma once

#include "app/TarsilScriptSource.h"

#include "frontend/TarsilIScriptAction.h"
#include "frontend/panels/TarsilIWidgetSettings.h"
#include "controls/TarsilPWMOverrideScriptAction.h"

#include "settings/XmlScriptResult.h"

#include <QDomNode>
#include <QString>

#include <boost/shared_ptr.hpp>

#include <functional>

typedef boost::shared_ptr<TarsilIWidgetSettings> TarsilIWidgetSettingsPtr;

// The readers of script elements whose classes live outside the script reader: the panel
// elements "signalgenerator", "pwmcontrol" and "psucontrol" and the "pwmoverride" action.
// Each panel layer registers its reader by element name; the script reader asks here for an
// element it finds and skips it silently while no reader is registered.
class TarsilScriptElementReaders
{
public:
    // What a panel reader gets besides the element and the script's result.
    struct PanelContext
    {
        TarsilScriptSource source;
        // The script's PWM-override actions, filled while the script is read; a PWM panel
        // settings object keeps this pointer (it lives as long as the script file).
        TarsilPWMOverrideScriptActionList* pwmOverrideActions;
    };

    typedef std::function<TarsilIWidgetSettingsPtr(const QDomNode& element, XmlScriptResult& result,
                                                   const PanelContext& context)>
        PanelReader;
    // family: the family number the action list is read for.
    typedef std::function<TarsilIScriptActionPtr(const QDomNode& element, XmlScriptResult& result,
                                                 int family, const TarsilScriptSource& source)>
        ActionReader;

    static void registerPanelReader(const QString& element, const PanelReader& reader);
    static void registerActionReader(const QString& element, const ActionReader& reader);
    static void unregister(const QString& element);

    // The registered reader, or an empty function.
    static PanelReader panelReader(const QString& element);
    static ActionReader actionReader(const QString& element);
};
