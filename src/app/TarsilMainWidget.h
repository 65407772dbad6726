#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QStringList>
#include <QList>
#include <QPointer>

#include "frontend/TarsilIScriptAction.h"

#include <functional>

class PackageInfoWidget;
class TarsilGraphWidgetBase;
class QMainWindow;
class TarsilIWidgetSettings;
class TarsilRequestDispatcherBase;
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
// "No devices connected!", "Connecting..." while a connection is on its way, or why the
// plugged-in instrument was refused.
// It connects a plugged-in instrument by itself 1000 ms after the device list changed, reads its
// signature after asking its bootloader to exit, offers the script list only once the
// instrument's settings are read (the placeholder says "Connecting..." until then), drops the
// user's input held while it was busy with the connection, and turns communication errors into one
// self-closing "Communication error" box that ends in a disconnection; when the error came from
// an unplug, the box says so from the start and stays until the user closes it. When the
// instrument is unplugged, the graph panels that hold a recording stay, their runs ended, until
// "Main menu" or the next connection; a connection while one of them holds a recording that
// was never saved leaves them in place (the instrument connected, its panels waiting) until
// the user saves it or lets it go with "Main menu".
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
    // The scrolled area that holds the panels.
    QScrollArea* panelArea() const { return m_pScrollArea; }
    // How much more room (negative: less) the panels want than the panel area shows now.
    QSize panelAreaShortfall() const;
    // The placeholder's text, empty while the panel area shows something else.
    QString placeholderText() const;
    // A connection is armed or on its way (the placeholder says "Connecting...").
    bool isConnecting() const { return m_connecting; }

signals:
    // The panel area's contents changed; sent once the new panels are shown.
    void panelsChanged();

public slots:
    void onConnectionStatusChanged();
    void onAvailableDevicesChanged();

private slots:
    void doConnect();
    void doDisconnect();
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

protected:
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNoDevicePlaceholder();
    // Puts what is true now into the placeholder, when it is shown.
    void updatePlaceholder();
    void notePanelsChanged();
    void sendPanelsChanged(int waited);
    // Lets the wheel over the panels' value inputs scroll the panel area (see eventFilter).
    void guardAgainstScrollingValues();
    void addModPanel(int boardType);
    void addPanel(QWidget* panel, Qt::Alignment alignment);
    void removePanels();
    // Shows "Main menu" with a tool tip that says what it does now, or hides it (without tip).
    void offerMainMenu(bool offered);
    // At a disconnection: keeps the graph panels that hold a recording, their runs ended, and
    // removes the other panels; false (and nothing changed) when no graph holds one.
    // *runCutShort: one of them was recording.
    bool keepRecordings(bool* runCutShort);
    // Whether the instrument of the last connection is among the plugged-in ones.
    bool stillPlugged() const;
    // The open communication-error box came from an instrument that was unplugged: it says so,
    // and where the recording is when one was kept.
    void tellUnplugged(bool kept, bool runCutShort);
    // What a connection shows once the instrument is connected: the Tarsil Mod's panel, or the
    // "-script" script, or the script list once the instrument's settings are read.
    void openConnectedInstrument();
    // Removes the panels and hides "Main menu", for what the connection shows next.
    void clearPanelArea();
    // Reads the connected instrument's settings into the family's Document (not for a script
    // from the command line, whose values go to the instrument); with wait, waits, letting
    // events other than the user's run, until the replies are in. False when the connection
    // ended or was replaced meanwhile.
    bool readInstrument(bool wait);
    // Drops the user's input that the window held while it was busy and that was made before
    // what it shows now appeared.
    void dropHeldInput();
    // The graph panels kept from an instrument that went away.
    QList<TarsilGraphWidgetBase*> keptGraphs() const;
    // One of them holds a recording that was never saved (CSV or PNG).
    bool keptRecordingUnsaved() const;
    // True when no kept recording is unsaved, or the user agrees to leave it unsaved.
    bool letKeptRecordingGo();
    // Above the kept graphs: the instrument is connected again and waits for "Main menu".
    void showRecordingNotice();
    void connectCalibrateButton();
    // Runs the calibration dialog of a CalibrationDialogFactory family, modally.
    void runCalibrationDialog(int family);
    // The Tarsil Mod route: the board type read from the instrument, then its panel.
    void openTarsilMod();
    // Opens the script at path for the connected family: an invalid script or one of another
    // family gets the "Script" box and changes nothing; a valid one goes to the family's
    // Document, is written to the instrument, and its panels replace the panel area. True when
    // the script was opened. fromCommandLine: the Documents have not read the instrument, so
    // its calibration is read first (readCalibration); false when the connection ended then.
    bool loadScript(const QString& path, bool fromCommandLine);
    // Reads what a script does not set from the connected instrument (its calibration and
    // user data) into the family's Document and waits, letting events other than the user's
    // run, until the replies are in (at most 5 s). False when the connection ended or was
    // replaced meanwhile; *calibrated false when the replies did not all come, or failed.
    bool readCalibration(bool* calibrated);
    // The connected family's request dispatcher, for the families with a calibration.
    TarsilRequestDispatcherBase* familyDispatcher() const;
    // Says (status bar, graph and supply panels) that the calibration could not be read and,
    // with readAgain, has it read again before the next run; or, unread false, says nothing of
    // it any more.
    void noteCalibration(bool unread, bool readAgain = true);
    // Before a run: reads the calibration again; once it is in, sends again what was converted
    // with nominal values and takes the notes back. When it fails again, the notes stay and no
    // later run waits for it.
    void readCalibrationAgain();
    // Offers the connected family's scripts (the search paths of the global settings).
    void showScriptList();
    // The panel builders of the families: one panel per panel entry of the script, in rows,
    // then (where the family has action lists) its post-stop actions run once.
    void buildTarsilIPanels(const TarsilScriptFile& script);
    void buildTarsilIIPanels(const TarsilScriptFile& script);
    void buildQuorinAltoPanels(const TarsilScriptFile& script);
    void buildQuorinGenericPanels(const TarsilScriptFile& script);
    void buildQuorinTrioPanels(const TarsilScriptFile& script);
    void buildQuorinCalmaPanels(const TarsilScriptFile& script);
    void buildQuorinWavoPanels(const TarsilScriptFile& script);
    void buildQuorinOndoPanels(const TarsilScriptFile& script);
    // What the builders share: create sets up one panel from its settings entry (null when
    // the entry has no panel for the family, which is then left out).
    void buildPanels(const TarsilScriptFile& script, const std::function<QWidget*(TarsilIWidgetSettings&)>& create);
    // Runs the post-stop actions of a Document's list once with the family's dispatcher.
    void runPostStopActions(const TarsilScriptActionList& actions, TarsilRequestDispatcherBase* dispatcher);

    TarsilContext* m_pContext;
    QStringList m_arguments;
    QPointer<QMessageBox> m_pErrorBox;
    // The panel column inside the scrolled panel area.
    QVBoxLayout* m_pLayout;
    QScrollArea* m_pScrollArea = nullptr;
    QWidget* m_pPanelContainer = nullptr;
    QPointer<QLabel> m_pPlaceholderLabel;
    // Why the plugged-in instrument was not connected, until the device list changes again.
    QString m_refusal;
    // A connection is armed or on its way.
    bool m_connecting = false;
    bool m_panelsChangePending = false;
    // The user pressed "Main menu": the disconnection it makes keeps no recording.
    bool m_leaving = false;
    // The instrument connected again while a kept recording was unsaved: its panels wait for
    // "Main menu".
    bool m_waitingForRecording = false;
    QPushButton* m_pSettingsButton;
    QPushButton* m_pCalibrateButton;
    QPushButton* m_pMainMenuButton;
    PackageInfoWidget* m_pInfoWidget;
    QList<QWidget*> m_panels;
    bool m_scriptFromCommandLine;
    // Counts the connections reported, so that the communication-error box ends only the
    // connection its error came from.
    int m_connectionCount = 0;
    // The serial number of the instrument of the last connection.
    QString m_connectedSerial;
    // The driver said the instrument has left (its communication error was "Device not found"),
    // whatever the device list still shows: the disconnection that follows is an unplug.
    bool m_instrumentLeft = false;
    QStatusBar* m_pStatusBar = nullptr;
    // "Uncalibrated" in the status bar while the calibration could not be read.
    QLabel* m_pCalibrationLabel = nullptr;
    // The dispatcher that holds the preparation reading the calibration again.
    QPointer<QObject> m_pPreparedDispatcher;
};
