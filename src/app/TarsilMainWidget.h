#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QStringList>
#include <QList>
#include <QPointer>

#include <memory>

class PackageInfoWidget;
class TarsilGraphWidgetBase;
class QMainWindow;
class TarsilRequestDispatcherBase;
class TarsilConnectionSequence;
class TarsilPanelArea;
class TarsilScriptCalibrationReader;
class TarsilScriptFile;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QVBoxLayout;
struct TarsilContext;

// The main window's central widget: the developer buttons (with "-dev"), the update info line
// and the panel area, which shows the placeholder, a board preview ("--force-mod=N"), the
// Tarsil Mod panel or what the connected instrument's script offers. The panel area scrolls
// when its panels need more room than the window gives. The placeholder says what is true:
// "No devices connected!", "Connecting...", what is being read of the instrument, or why the
// plugged-in instrument was refused.
// The connection runs as a sequence of states that events move on (TarsilConnectionSequence):
// a plugged-in instrument is connected by itself a second after the device list changed, its
// signature read, and then what the window needs of it: its settings before the script list is
// offered, its calibration before a "-script" script opens, a Tarsil Mod's extension board
// before its panel. The window answers the user all the while. Communication errors become one
// self-closing "Communication error" box that ends in a disconnection; an unplug, whenever it
// comes, a lasting "Instrument disconnected" box. When the instrument is unplugged, the graph
// panels that hold a recording stay, their runs ended, until "Main menu" or the next
// connection; a connection while one of them holds a recording that was never saved leaves
// them in place (the instrument connected, its panels waiting) until the user saves it or lets
// it go with "Main menu".
// The widget ties the parts together: the panel area (TarsilPanelArea), the connection sequence
// (TarsilConnectionSequence), the kept recordings (TarsilKeptRecordings), the calibration notes
// of a "-script" script (TarsilScriptCalibrationReader) and the panels built from a script
// (TarsilScriptPanelBuilder).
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
    QList<QWidget*> panels() const;
    // The scrolled area that holds the panels.
    QScrollArea* panelArea() const;
    // How much more room (negative: less) the panels want than the panel area shows now.
    QSize panelAreaShortfall() const;
    // The placeholder's text, empty while the panel area shows something else.
    QString placeholderText() const;
    // The connection's sequence: its state and what it says.
    TarsilConnectionSequence* connection() const { return m_pSequence; }
    // The window closes: nothing is connected by itself any more, and what is on its way ends.
    void shutDown();

signals:
    // The panel area's contents changed; sent once the new panels are shown.
    void panelsChanged();

public slots:
    void onConnectionStatusChanged();
    void onAvailableDevicesChanged();

private slots:
    // "Main menu": disconnects (the reconnection offers the list, or the "-script" script
    // again), or removes a recording kept from the last instrument (asking first when it was
    // never saved) and, when the instrument is connected again, goes on with it.
    void onMainMenuClicked();
    void onSettingsClicked();
    void onCalibrateTarsilIClicked();
    void onCalibrateTarsilIIClicked();
    void onCalibrateTarsilModClicked();
    void onCalibrateQuorinBassoClicked();
    void onCalibrateQuorinGenericClicked();
    void onOpenScript(QString path);
    // The connected instrument's signature was read: what it needs is read next.
    void onIdentified();
    // What was read has come (or the time allowed passed): what the connection offers is shown.
    void onReadFinished();

protected:
    void customEvent(QEvent* event) override;

private:
    void showNoDevicePlaceholder();
    // Puts what is true now into the placeholder, when it is shown.
    void updatePlaceholder();
    void addModPanel(int boardType);
    // Shows "Main menu" with a tool tip that says what it does now, or hides it (without tip).
    void offerMainMenu(bool offered);
    // What a connection shows once what it needs is read: the "-script" script, the Tarsil
    // Mod's panel, or the script list.
    void showConnectedInstrument();
    // Removes the panels and hides "Main menu", for what the connection shows next.
    void clearPanelArea();
    void connectCalibrateButton();
    // Runs the calibration dialog of a CalibrationDialogFactory family, modally.
    void runCalibrationDialog(int family);
    // The Tarsil Mod route: the board type read from the instrument, then its panel.
    void openTarsilMod();
    // Reads the script at path for the connected family; an invalid script or one of another
    // family gets the "Script" box and null.
    std::unique_ptr<TarsilScriptFile> readScript(const QString& path);
    // Opens a script read for the connected family: its values go to the family's Document and
    // to the instrument, and its panels replace the panel area. calibrated false: the
    // instrument's calibration could not be read, which the panels say.
    void openScript(const TarsilScriptFile& script, bool calibrated);
    // Offers the connected family's scripts (the search paths of the global settings), below a
    // notice of the settings that could not be read.
    void showScriptList();
    TarsilContext* m_pContext;
    QStringList m_arguments;
    // The panel column inside the scrolled panel area.
    // The panel area: the placeholder, or what the connected instrument offers.
    TarsilPanelArea* m_pArea = nullptr;
    // The user pressed "Main menu": the disconnection it makes keeps no recording.
    bool m_leaving = false;
    // The instrument connected again while a kept recording was unsaved: its panels wait for
    // "Main menu".
    bool m_waitingForRecording = false;
    QPushButton* m_pSettingsButton;
    QPushButton* m_pCalibrateButton;
    QPushButton* m_pMainMenuButton;
    PackageInfoWidget* m_pInfoWidget;
    bool m_scriptFromCommandLine;
    TarsilConnectionSequence* m_pSequence = nullptr;
    // The "-script" script, read and waiting for the instrument's calibration.
    std::unique_ptr<TarsilScriptFile> m_pPendingScript;
    // The "-script" script was read for this connection (it opened, or its box was shown).
    bool m_scriptTried = false;
    // What the connection offers is shown once the reads under way are in (not while the
    // panels wait for a recording, nor once it was shown).
    bool m_showWhenRead = false;
    // The calibration read for a script from the command line, and its notes.
    std::unique_ptr<TarsilScriptCalibrationReader> m_pCalibration;
};
