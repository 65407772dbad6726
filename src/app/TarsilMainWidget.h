#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QStringList>
#include <QList>
#include <QPointer>

class PackageInfoWidget;
class QMainWindow;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
struct TarsilContext;

// The main window's central widget: the developer buttons (with "-dev"), the update info line
// and the panel area, which shows the "No devices connected!" placeholder, a board preview
// ("--force-mod=N"), the Tarsil Mod panel or what the connected instrument's script offers.
// It connects a plugged-in instrument by itself 1000 ms after the device list changed, reads its
// signature after asking its bootloader to exit, and turns communication errors into one
// self-closing "Communication error" box that ends in a disconnection.
class TarsilMainWidget : public QFrame
{
    Q_OBJECT

public:
    // arguments: the command line whose options the widget follows (the program's own by
    // default; tests give theirs).
    TarsilMainWidget(QMainWindow* window, TarsilContext* context,
                     const QStringList& arguments = QCoreApplication::arguments());
    ~TarsilMainWidget() override;

    // True when the script named by "-script" was opened at the last non-Mod connection.
    bool scriptFromCommandLine() const { return m_scriptFromCommandLine; }

    // The update info line: the update check at start, the program-update offer at close.
    void checkForUpdates();
    void offerUpdate();

    // The widgets the panel area shows now, in insertion order.
    QList<QWidget*> panels() const { return m_panels; }

public slots:
    void onConnectionStatusChanged();
    void onAvailableDevicesChanged();

private slots:
    void doConnect();
    void doDisconnect();
    void onSettingsClicked();
    void onCalibrateTarsilIClicked();
    void onCalibrateTarsilIIClicked();
    void onCalibrateTarsilModClicked();
    void onCalibrateQuorinBassoClicked();
    void onCalibrateQuorinGenericClicked();

protected:
    void customEvent(QEvent* event) override;

private:
    void showNoDevicePlaceholder();
    void addModPanel(int boardType);
    void addPanel(QWidget* panel, Qt::Alignment alignment);
    void removePanels();
    void connectCalibrateButton();
    // Runs the calibration dialog of a CalibrationDialogFactory family, modally.
    void runCalibrationDialog(int family);
    // The Tarsil Mod route: the board type read from the instrument, then its panel.
    void openTarsilMod();
    // Opens the script at path for the connected family. Scripts join with the script reader;
    // until then no script opens and the caller goes on to the script list.
    bool loadScript(const QString& path);
    // Offers the connected family's scripts. The script list joins with the script reader;
    // until then the panel area names the connected instrument.
    void showScriptList();

    TarsilContext* m_pContext;
    QStringList m_arguments;
    QPointer<QMessageBox> m_pErrorBox;
    QVBoxLayout* m_pLayout;
    QPushButton* m_pSettingsButton;
    QPushButton* m_pCalibrateButton;
    QPushButton* m_pMainMenuButton;
    PackageInfoWidget* m_pInfoWidget;
    QList<QWidget*> m_panels;
    bool m_scriptFromCommandLine;
    // Counts the connections reported, so that the communication-error box ends only the
    // connection its error came from.
    int m_connectionCount = 0;
};
