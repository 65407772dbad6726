/*
 * Links the element names a script uses for the supply, PWM and signal generator panels, and for
 * the PWM override, to lambdas that build the matching object. install() only stores the lambdas,
 * and an object comes into being when one of them is called. Each lambda hands the element and the
 * shared result to a constructor and returns the new object in its interface pointer.
 */
#include "app/TarsilScriptPanelReaders.h"

#include "app/TarsilFamilies.h"
#include "app/TarsilScriptElementReaders.h"

#include "controls/TarsilPSUWidgetSettings.h"
#include "controls/TarsilPWMOverrideScriptAction.h"
#include "controls/TarsilPWMWidgetSettings.h"
#include "controls/TarsilSignalGeneratorWidgetSettings.h"

typedef TarsilScriptElementReaders Readers;

void TarsilScriptPanelReaders::install()
{
    // The supply settings need nothing but the element, so the panel context goes unused here.
    Readers::registerPanelReader(
        QStringLiteral("psucontrol"),
        [](const QDomNode& element, XmlScriptResult& result, const Readers::PanelContext&) {
            return TarsilIWidgetSettingsPtr(new TarsilPSUWidgetSettings(element, result));
        });
    Readers::registerPanelReader(
        QStringLiteral("pwmcontrol"),
        [](const QDomNode& element, XmlScriptResult& result, const Readers::PanelContext& context) {
            // The panel gets the context's PWM override actions along with its own element.
            return TarsilIWidgetSettingsPtr(new TarsilPWMWidgetSettings(element, result, context.pwmOverrideActions));
        });
    Readers::registerPanelReader(
        QStringLiteral("signalgenerator"),
        [](const QDomNode& element, XmlScriptResult& result, const Readers::PanelContext& context) {
            return TarsilIWidgetSettingsPtr(new TarsilSignalGeneratorWidgetSettings(
                context.source.productId, context.source.firmwareVersion, element, result));
        });
    Readers::registerActionReader(
        QStringLiteral("pwmoverride"),
        [](const QDomNode& element, XmlScriptResult& result, int family, const TarsilScriptSource& source) {
            // The override writes the PWM outputs of the family's own Document.
            typedef TarsilFamilies F;
            // The family number is first mapped to its element table, so families sharing a table
            // share a case and the Document that goes with it.
            switch (F::scriptElements(family)) {
            case F::TarsilIElements:
                return TarsilIScriptActionPtr(new TarsilPWMOverrideScriptAction(element, result, source.tarsilI));
            case F::TarsilIIElements:
                return TarsilIScriptActionPtr(new TarsilPWMOverrideScriptAction(element, result, source.tarsilII));
            case F::AltoElements:
                return TarsilIScriptActionPtr(new TarsilPWMOverrideScriptAction(element, result, source.alto));
            default:
                // A family with another element table gets a null action, so a caller must check
                // the pointer before using it.
                return TarsilIScriptActionPtr();
            }
        });
}
