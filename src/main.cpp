#include "app/TarsilMainWindow.h"
#include "app/TarsilSplash.h"
#include "seam/TarsilSimulatedInstrument.h"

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

    // Whole-program test runs put a simulated instrument in place of USB (see the README).
    QString seamError;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::fromEnvironment(&seamError);
    if (!seamError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(seamError));
        return 2;
    }

    QSplashScreen splash(TarsilSplash::picture(), Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    splash.show();
    QApplication::processEvents();

    TarsilMainWindow window;
    window.show();
    QTimer::singleShot(3000, &splash, &QWidget::close);
    return app.exec();
}
