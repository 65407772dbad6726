#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The arithmetic of keeping the main window on its screen: how large it is for the panels it
// shows, and where its frame goes so that all of it (the status bar included) stays visible.
class TarsilWindowFit
{
public:
    // The size for contents that want `wanted`: at least `resting`, at most `room`, in each
    // direction on its own.
    static QSize size(const QSize& resting, const QSize& wanted, const QSize& room);
    // The top-left corner of `frame` moved, as little as needed, into `available`; where the
    // frame is larger than the area its top-left corner is the area's.
    static QPoint position(const QRect& frame, const QRect& available);
};
