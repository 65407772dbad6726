/*
 * Marks a data stream as held through a dynamic property on the stream itself, so no separate list
 * has to be kept.
 */
#include "frontend/panels/TarsilRunHold.h"

#include "plot/PlotDataStream.h"

#include <QVariant>

namespace {

const char* const HeldProperty = "tarsilRunsHeld";

} // namespace

void TarsilRunHold::hold(PlotDataStream* stream)
{
    if (stream)
        stream->setProperty(HeldProperty, true);
}

void TarsilRunHold::release(PlotDataStream* stream)
{
    // An invalid QVariant removes the dynamic property, and isHeld then returns false.
    if (stream)
        stream->setProperty(HeldProperty, QVariant());
}

bool TarsilRunHold::isHeld(const PlotDataStream* stream)
{
    return stream && stream->property(HeldProperty).toBool();
}
