// Reader of the older flat presentation form, in which one element carries the presentation
// attributes of all sources at once ("ADC1Label", "Quadrature2YModulus", "LineariseEvent1", ...).
// Its own value set stays empty: it writes into the caller's map of presentations per source.
#pragma once

#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QMap>

class TarsilDataPresentationSettingsTraits_deprecated
{
};

class TarsilDataPresentationSettings_deprecated : public TarsilDataPresentationSettingsTraits_deprecated,
                                                  public Properties<TarsilDataPresentationSettingsTraits_deprecated>
{
public:
    // Reads element into presentations. Afterwards the map holds the sources 1, 2, 4, 8, 0x10,
    // 0x40 and 0xff (generic defaults for those it lacked); absent attributes change nothing.
    TarsilDataPresentationSettings_deprecated(QMap<int, TarsilDataPresentationSettings>& presentations,
                                              const QDomNode& element, XmlScriptResult& result);
};
