/*
 * Applies one presentation child to the map, either to the entry of a named source or through the
 * older reader, and supplies the source flags that panels accept.
 */
#include "frontend/panels/TarsilPanelSettingsReading.h"

#include "settings/TarsilDataPresentationSettings_deprecated.h"

#include <QDomElement>

QSet<int> TarsilPanelSettingsReading::sampleSourceFlags()
{
    return QSet<int>{1, 2, 512, 16, 4, 8, 64, 256, 128};
}

void TarsilPanelSettingsReading::readPresentation(const QDomNode& child,
                                                  QMap<int, TarsilDataPresentationSettings>& presentations,
                                                  XmlScriptResult& result)
{
    const QDomElement element = child.toElement();
    if (element.hasAttribute(QStringLiteral("SampleSource"))) {
        bool ok = false;
        // Text that is no decimal number, such as 0x10, counts as source 0 and is dropped unless
        // the map has an entry 0.
        int source = element.attribute(QStringLiteral("SampleSource")).toInt(&ok, 10);
        if (!ok)
            source = 0;
        const auto entry = presentations.constFind(source);
        if (entry == presentations.constEnd())
            return;
        // The refined copy is complete before insert replaces the entry it was made from.
        const TarsilDataPresentationSettings refined(*entry, child, result);
        presentations.insert(source, refined);
    } else {
        TarsilDataPresentationSettings_deprecated reader(presentations, child, result);
    }
}
