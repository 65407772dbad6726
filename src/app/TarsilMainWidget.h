#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QList>
#include <QStringList>

#include <functional>

class PackageInfoWidget;
class QMainWindow;
class QPushButton;
class QScrollArea;
class TarsilConnectionSequence;
class TarsilConnectionView;
class TarsilPanelArea;
struct TarsilContext;

// The main window's central widget: the developer buttons (with "-dev"), the update info line
// and the panel area, which shows the placeholder, a board preview ("--force-mod=N"), the
// Tarsil Mod panel or what the connected instrument's script offers. The panel area scrolls
// when its panels need more room than the window gives.
// What the panel area shows of the connection is the connection's sequence's to say
// (TarsilConnectionSequence, through TarsilConnectionView): this widget keeps no state of the
// connection of its own. It passes "Main menu" on (once the user agreed to leave a recording
// that was never saved, kept or just made) and enables the calibrate button for what the sequence has connected.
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
    bool scriptFromCommandLine() const;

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
    // "Main menu" and the window's close: when no panel holds a recording that was never saved
    // (CSV or PNG), or the user lets it go ("Recording not saved" asks, modally), runs leave and
    // returns true. An unplug while the question is open opens no box over it: its box comes
    // once leave has run (or the answer was "No"), and says what is true then.
    bool letGoOfUnsavedRecordings(const std::function<void()>& leave);

signals:
    // The panel area's contents changed; sent once the new panels are shown.
    void panelsChanged();

private slots:
    // "Main menu": asks first when a recording was never saved, then tells the sequence.
    void onMainMenuClicked();
    void onSettingsClicked();
    // A script chosen from the list.
    void onOpenScript(QString path);
    // The calibration of the connected family (developer mode).
    void onCalibrateClicked();

private:
    // The calibrate button follows the connection: enabled for a connected family with a
    // calibration procedure once its signature was read.
    void updateCalibrateButton();
    // Runs the family's calibration dialog (TarsilFamilies::calibrationDialog), modally.
    void runCalibrationDialog(int family);

    TarsilContext* m_pContext;
    QStringList m_arguments;
    TarsilPanelArea* m_pArea = nullptr;
    QPushButton* m_pSettingsButton = nullptr;
    QPushButton* m_pCalibrateButton = nullptr;
    QPushButton* m_pMainMenuButton = nullptr;
    PackageInfoWidget* m_pInfoWidget = nullptr;
    TarsilConnectionView* m_pView = nullptr;
    TarsilConnectionSequence* m_pSequence = nullptr;
};
