// The pictures of the measurement panels (status, start/stop, export, clear counters), compiled
// into the front-end library, and sizes that grow with the screen's logical resolution.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

class TarsilPanelIcons
{
public:
    // name is a resource name such as ":stopped.png"; a high-resolution variant is used where the
    // screen needs it.
    static QIcon icon(const QString& name);
    // The picture at size x size device-independent pixels, sharp on high-DPI screens.
    static QPixmap pixmap(const QString& name, int size);
    // size (pixels at 96 dpi) for the logical resolution of widget's screen.
    static int scaled(const QWidget* widget, int size);
};
