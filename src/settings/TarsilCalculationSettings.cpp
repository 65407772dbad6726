/*
 * Gives a calculated channel its defaults and lays the attributes of a script element over them.
 * The state lies in two places, the inherited property set and the nested presentation, so
 * construction, parsing and assignment each have to handle both. Parsing starts from the default
 * constructor, which supplies the values an element leaves out.
 */
#include "settings/TarsilCalculationSettings.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

TarsilCalculationSettings::TarsilCalculationSettings()
{
    setValue(Operation, 0);
    setValue(Expression, QStringLiteral("1"));

    typedef TarsilDataPresentationSettings P;
    // Entries not set here, such as DefaultRange 1.0 and Filter 0, keep what the presentation's
    // own constructor gave them.
    m_presentation.setValue(P::Colour, QColor(Qt::gray));
    m_presentation.setValue(P::YAxis, 0);
    m_presentation.setValue(P::Label, QStringLiteral("Math"));
    m_presentation.setValue(P::YDescription, QStringLiteral("Math"));
    m_presentation.setValue(P::YMin, 0.0);
    m_presentation.setValue(P::YMax, 0.0);
    m_presentation.setValue(P::YScaling, 1.0);
    m_presentation.setValue(P::YOffset, 0.0);
    m_presentation.setValue(P::AxisGroup, 1);
}

TarsilCalculationSettings::TarsilCalculationSettings(const QDomNode& element, XmlScriptResult& result)
    : TarsilCalculationSettings()
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<TarsilCalculationSettings, int>(QStringLiteral("Operation"), 0, 1, false,
                                                                          this, Operation));
    attributes.add(new XmlScriptAttribute<TarsilCalculationSettings, QString>(QStringLiteral("Expression"), false,
                                                                              this, Expression));
    // The current presentation serves as base, so an element without "Label" or "Colour" keeps
    // "Math" and grey instead of the general "Data" and red.
    m_presentation = TarsilDataPresentationSettings(m_presentation, element, result);
    result.add(attributes.parse(element));
}

TarsilCalculationSettings& TarsilCalculationSettings::operator=(const TarsilCalculationSettings& other)
{
    Properties<TarsilCalculationSettingsTraits>::operator=(other);
    m_presentation = other.m_presentation;
    return *this;
}
