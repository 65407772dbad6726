#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Tarsil"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarsil"));
    QLabel* label = new QLabel(QStringLiteral("Tarsil is being built: instrument support is not available yet."));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(850, 600);
    window.show();
    return app.exec();
}
