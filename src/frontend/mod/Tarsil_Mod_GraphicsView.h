#pragma once

#include <QGraphicsView>

// The view of an extension-board scene: keeps the whole board fitted to its size, with the
// picture's aspect ratio.
class Tarsil_Mod_GraphicsView : public QGraphicsView
{
public:
    Tarsil_Mod_GraphicsView(QGraphicsScene* scene, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
