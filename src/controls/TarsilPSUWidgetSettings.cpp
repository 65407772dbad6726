/*
 * Turns one script element into the display switches and limits of a power-supply panel, and
 * builds that panel for whichever instrument family asks. The values come either from defaults
 * alone or, when read from XML, from defaults with the parsed attributes on top. Each supply
 * family's factory call creates the same panel class and hands it the family's document, its
 * request dispatcher and this settings object. The overloaded panel constructors tell the families
 * apart, so the factories hold no logic of their own. The two data-acquisition families get a null
 * pointer instead of a panel.
 */
#include "controls/TarsilPSUWidgetSettings.h"

#include "controls/TarsilPSUWidget.h"

#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QtGlobal>

// Short name for the class whose Ids the attribute templates below write to.
typedef TarsilPSUWidgetSettings Settings;

// The default limits equal the upper ends of the ranges accepted from a script, 2000 and 1000, so
// a script can only narrow the panel's inputs, for example VoltageLimit 500. If a range changes in
// the parsing constructor, change the default here with it.
TarsilPSUWidgetSettings::TarsilPSUWidgetSettings()
{
    setValue(ShowPolarity, true);
    setValue(ShowMode, false);
    setValue(VoltageLimit, 2000);
    setValue(CurrentLimit, 1000);
}

TarsilPSUWidgetSettings::TarsilPSUWidgetSettings(const QDomNode& element, XmlScriptResult& result)
{
    // Only the property values are assigned, from a default-constructed temporary, so the defaults
    // are written down in one place. This has to precede the parsing below; run afterwards it
    // would overwrite what the script set.
    Properties<TarsilPSUWidgetSettingsTraits>::operator=(TarsilPSUWidgetSettings());
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowPolarity"), false, this, ShowPolarity));
    attributes.add(new XmlScriptAttribute<Settings, bool>(QStringLiteral("ShowMode"), false, this, ShowMode));
    // The two numbers are the inclusive ends of the accepted range. The attribute is tied to this
    // object and to the Id it fills, so a new setting needs an Id, a default and an entry in this
    // list.
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("VoltageLimit"), 0, 2000, false, this,
                                                         VoltageLimit));
    attributes.add(new XmlScriptAttribute<Settings, int>(QStringLiteral("CurrentLimit"), 0, 1000, false, this,
                                                         CurrentLimit));
    result.add(attributes.parse(element));
}

TarsilPSUWidgetSettings::~TarsilPSUWidgetSettings() {}

QWidget* TarsilPSUWidgetSettings::createQuorinOndoWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinOndo_RequestDispatcher> dispatcher)
{
    return new TarsilPSUWidget(parent, document, dispatcher, this);
}

// The stream and the interpreter are part of the common factory signature but unnamed here,
// because the panel constructor for this family takes neither.
QWidget* TarsilPSUWidgetSettings::createQuorinWavoWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,
                                                         PlotDataStream*,
                                                         boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter>)
{
    return new TarsilPSUWidget(parent, document, dispatcher, this);
}

QWidget* TarsilPSUWidgetSettings::createQuorinCalmaWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                                                          boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher> dispatcher)
{
    return new TarsilPSUWidget(parent, document, dispatcher, this);
}

QWidget* TarsilPSUWidgetSettings::createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                                         PlotDataStream*,
                                                         boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter>)
{
    return new TarsilPSUWidget(parent, document, dispatcher, this);
}

QWidget* TarsilPSUWidgetSettings::createQuorinGenericWidget(
    QWidget* parent, Tarsil_QuorinGeneric_Document* document,
    boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> dispatcher)
{
    return new TarsilPSUWidget(parent, document, dispatcher, this);
}

// The one factory that passes the plot stream on to its panel; the interpreter stays unused here
// too.
QWidget* TarsilPSUWidgetSettings::createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                                         boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                                         PlotDataStream* stream,
                                                         boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>)
{
    return new TarsilPSUWidget(parent, document, dispatcher, stream, this);
}

// The data-acquisition families have no supply, and their script readers accept no
// "psucontrol" element.
QWidget* TarsilPSUWidgetSettings::createTarsil_IIWidget(QWidget*, Tarsil_II_Document*,
                                                        boost::shared_ptr<Tarsil_II_RequestDispatcher>, PlotDataStream*,
                                                        boost::shared_ptr<Tarsil_II_StreamInterpreter>)
{
    // Reaching this is a programming error. A debug build stops here, while a build without
    // assertions returns null, so a caller must not use the result unchecked.
    Q_ASSERT_X(false, "TarsilPSUWidgetSettings", "a Tarsil II has no supply panel");
    return nullptr;
}

QWidget* TarsilPSUWidgetSettings::createTarsil_IWidget(QWidget*, Tarsil_I_Document*,
                                                       boost::shared_ptr<Tarsil_I_RequestDispatcher>, PlotDataStream*,
                                                       boost::shared_ptr<Tarsil_I_StreamInterpreter>)
{
    // Same contract as for the Tarsil II: an assertion in debug builds, a null result otherwise.
    Q_ASSERT_X(false, "TarsilPSUWidgetSettings", "a Tarsil I has no supply panel");
    return nullptr;
}
