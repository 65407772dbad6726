#pragma once

#include "app/TarsilConnectionTransitions.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QPushButton;
class QStatusBar;
class QWidget;
class TarsilPanelArea;
class TarsilScriptCalibrationReader;
class TarsilScriptFile;
struct TarsilContext;

// What the panel area and the "Main menu" button show of the connection, as the connection's
// sequence (TarsilConnectionSequence) tells them: the placeholder with what the state says, the
// script list, a script's panels, the Tarsil Mod's panel, or the recordings the panels keep
// after an unplug or a communication error. It decides nothing of the connection itself.
class TarsilConnectionView : public QObject
{
    Q_OBJECT

public:
    typedef TarsilConnectionTransitions::MainMenu MainMenu;

    // panelParent: the parent of the panels made; scriptArgument: the script of "-script", if
    // any (the tool tip of "Main menu" names it).
    TarsilConnectionView(TarsilContext* context, TarsilPanelArea* area, QPushButton* mainMenuButton,
                         QStatusBar* statusBar, QWidget* panelParent, const QString& scriptArgument);
    ~TarsilConnectionView() override;

    TarsilPanelArea* area() const { return m_pArea; }

    // Puts what the state says into the placeholder, when it is shown.
    void say(const QString& text, bool refusal);
    // Removes the panels and shows the placeholder.
    void clear();
    // The script list (the global setting's search paths), below the notice when there is one.
    void showScriptList(const QString& notice);
    // A script read for the connected family: its values go to the family's Document and the
    // instrument, and its panels replace the panel area. calibrated false: the instrument's
    // calibration is not known, which the panels and the status bar say, and it is read again
    // before the next run.
    void openScript(const TarsilScriptFile& script, bool calibrated);
    // The connected Tarsil Mod's panel, below the notice when there is one.
    void showTarsilMod(const QString& notice);

    // At a disconnection: keeps the panels that hold a recording (a graph's, a Tarsil Mod
    // board's), their recordings ended (they say whether the instrument was unplugged or a
    // communication error ended the connection), and removes the other panels; false, with the
    // panels left as they are, when none holds one. *runCutShort: one of them was recording.
    bool keepRecordings(bool unplugged, bool* runCutShort);
    // A panel holds a recording (made with the instrument, or kept from an earlier one).
    bool holdsRecording() const;
    // A panel holds a recording never saved (TarsilIRecordingPanel::recordingUnsaved).
    bool recordingUnsaved() const;
    // The notice above the kept panels: the instrument is connected again and waits for
    // "Main menu"; it says so once the recordings are saved.
    void holdRecordings();

    void offerMainMenu(MainMenu what);
    MainMenu mainMenuOffered() const { return m_mainMenu; }
    // At a disconnection: the next connection reads its own calibration.
    void forgetCalibration();
    // The window has closed: every panel goes, with its runs, polls and the waits of what it
    // started (a run's preparation, the calibration read again, a switch-on waiting for it),
    // none of which goes on.
    void endActivity();

signals:
    // The user chose a script of the list.
    void scriptChosen(const QString& path);

private:
    TarsilContext* m_pContext;
    TarsilPanelArea* m_pArea;
    QPushButton* m_pMainMenuButton;
    QWidget* m_pPanelParent;
    QString m_scriptArgument;
    MainMenu m_mainMenu = TarsilConnectionTransitions::NoMainMenu;
    // The calibration notes of an opened script and the read again before its next run.
    std::unique_ptr<TarsilScriptCalibrationReader> m_pCalibration;
};
