#include "frontend/panels/TarsilPanelIcons.h"

#include <QHash>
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

// Each picture is made into an icon once and that icon is handed out ever after: the pixmaps
// an icon renders are cached under keys of that icon, so a fresh icon for every status change
// would add cache keys for as long as the program runs.
QIcon TarsilPanelIcons::icon(const QString& name)
{
    registerPanelPictures();
    static QHash<QString, QIcon> icons;
    auto it = icons.find(name);
    if (it == icons.end())
        it = icons.insert(name, QIcon(name));
    return *it;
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
