/*
 * Refits the view's scene rectangle after the base class has handled each resize, so the scale
 * follows the new viewport size.
 */
#include "frontend/mod/Tarsil_Mod_GraphicsView.h"

Tarsil_Mod_GraphicsView::Tarsil_Mod_GraphicsView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent)
{
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setRenderHint(QPainter::TextAntialiasing);
}

void Tarsil_Mod_GraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fitInView(sceneRect(), Qt::KeepAspectRatio);
}
