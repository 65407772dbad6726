#include "frontend/panels/TarsilPanelIcons.h"

#include <QWidget>
#include <QtGlobal>

// A static library's resources have to be registered by hand.
static void registerPanelPictures()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        Q_INIT_RESOURCE(frontend);
    }
}

QIcon TarsilPanelIcons::icon(const QString& name)
{
    registerPanelPictures();
    return QIcon(name);
}

QPixmap TarsilPanelIcons::pixmap(const QString& name, int size)
{
    return icon(name).pixmap(QSize(size, size));
}

int TarsilPanelIcons::scaled(const QWidget* widget, int size)
{
    const int dpi = widget ? widget->logicalDpiY() : 96;
    return qMax(size, size * dpi / 96);
}
