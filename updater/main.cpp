#include "updater/TarsilUpdaterWindow.h"

#include <QApplication>
#include <QStandardPaths>

// TarsilUpdater takes no options. Tarsil passes its data directory as the one argument; the
// updater finds that directory by itself, under the same organisation and application names.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Tarsil"));

    TarsilUpdaterWindow window(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                               QCoreApplication::applicationDirPath());
    window.show();
    return app.exec();
}
