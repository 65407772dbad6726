// What the graph and number panel settings share when they read their script element: the
// allowed sample sources and the "presentation" children.
#pragma once

#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>
#include <QMap>
#include <QSet>

class TarsilPanelSettingsReading
{
public:
    // 1, 2, 512, 16, 4, 8, 64, 256, 128: every sample-source flag a panel may name.
    static QSet<int> sampleSourceFlags();

    // A "presentation" child refines the entry of its "SampleSource" (a decimal number; a source
    // without an entry is ignored); without "SampleSource" it is read in the older flat form.
    static void readPresentation(const QDomNode& child, QMap<int, TarsilDataPresentationSettings>& presentations,
                                 XmlScriptResult& result);
};
