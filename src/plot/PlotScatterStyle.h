// How the markers of one graph look: outline, fill and size in pixels (0 draws no markers).
#pragma once

#include <QBrush>
#include <QPen>

struct PlotScatterStyle
{
    PlotScatterStyle(const QPen& pen = QPen(), const QBrush& brush = QBrush(), int size = 0)
        : pen(pen), brush(brush), size(size)
    {
    }

    QPen pen;
    QBrush brush;
    int size;
};
