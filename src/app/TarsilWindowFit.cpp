/*
 * Clamps sizes and positions on each axis separately; where limits conflict, the later clamp wins.
 */
#include "app/TarsilWindowFit.h"

#include <QtGlobal>

QSize TarsilWindowFit::size(const QSize& resting, const QSize& wanted, const QSize& room)
{
    return resting.expandedTo(wanted).boundedTo(room).expandedTo(QSize(1, 1));
}

QPoint TarsilWindowFit::position(const QRect& frame, const QRect& available)
{
    QPoint corner = frame.topLeft();
    // A frame 400 wide at x = 1800 on an area 0 to 1920 moves to 1520.
    if (corner.x() + frame.width() > available.x() + available.width())
        corner.setX(available.x() + available.width() - frame.width());
    if (corner.y() + frame.height() > available.y() + available.height())
        corner.setY(available.y() + available.height() - frame.height());
    // Left and top come last, so they win for an oversized frame.
    corner.setX(qMax(corner.x(), available.x()));
    corner.setY(qMax(corner.y(), available.y()));
    return corner;
}
