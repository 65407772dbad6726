#include "app/TarsilMainWindow.h"
#include "app/TarsilSplash.h"
#include "seam/TarsilTestSeam.h"

#include <QApplication>
#include <QSplashScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Tarsil"));
    Q_INIT_RESOURCE(features);

    // Whole-program test runs put a simulated instrument in place of USB and follow the program
    // through a trace (see the README, "Testing"); without their variables there is no seam.
    QString seamError;
    const std::unique_ptr<TarsilTestSeam> seam = TarsilTestSeam::fromEnvironment(&seamError);
    if (!seamError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(seamError));
        return 2;
    }

    // An import or an unpack of update packages cut short (the program killed) is finished or
    // undone by the update check the window starts at once (another running Tarsil keeps its
    // own), in a worker, with the search of a data folder an earlier version left (no record of
    // the program's files), however long that takes: the window shows at once, whatever the
    // folder holds, and its close stops the search.
    QSplashScreen splash(TarsilSplash::picture(), Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    splash.show();
    QApplication::processEvents();

    // The program ends once the window has closed and what its close sent to the instrument
    // is answered, not at once when the window goes away.
    QApplication::setQuitOnLastWindowClosed(false);
    TarsilMainWindow window;
    QObject::connect(&window, &TarsilMainWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (seam)
        seam->watch(&window, &window.context()->connectionState, window.context()->firmwareUpdater.get());
    window.show();
    QTimer::singleShot(3000, &splash, &QWidget::close);
    return app.exec();
}
