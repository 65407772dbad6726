#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class QObject;
class QStatusBar;
class QWidget;
class TarsilSettingsRead;
struct TarsilContext;

// What the window says when a script opens while the connected instrument's calibration is not
// known (it could not be read at this connection): "Uncalibrated" in the status bar, "Values
// uncalibrated" on every panel that shows converted values (graph, number and supply panels).
// The calibration is then read again before the next run, the run's panel saying so meanwhile;
// the run starts once the replies are in (or their time has passed), as an event, never in a
// wait of its own.
class TarsilScriptCalibrationReader
{
public:
    // panels: the panels the main widget shows now.
    TarsilScriptCalibrationReader(TarsilContext* context, QStatusBar* statusBar,
                                  const std::function<QList<QWidget*>()>& panels);
    ~TarsilScriptCalibrationReader();

    // Says (status bar, graph, number and supply panels) that the calibration could not be read
    // and, with readAgain, has it read again before the next run; or, unread false, says nothing
    // of it any more.
    void note(bool unread, bool readAgain = true);
    // At a disconnection: the next connection reads its own calibration (a kept graph goes on
    // saying how its recording was converted).
    void forget();
    // The window has closed: the read again ends and the run (or switch-on) that waits for it
    // never goes on; nothing is sent again.
    void end();

private:
    // Before a run: reads the calibration again; once it is in, sends again what was converted
    // with nominal values and takes the notes back. When it fails again, the notes stay and no
    // later run waits for it. done: the run may start.
    void readBeforeRun(const std::function<void()>& done);
    void onReadBeforeRun();

    TarsilContext* m_pContext;
    QStatusBar* m_pStatusBar;
    std::function<QList<QWidget*>()> m_panels;
    // "Uncalibrated" in the status bar while the calibration could not be read.
    QLabel* m_pCalibrationLabel = nullptr;
    // The dispatcher that holds the preparation reading the calibration again.
    QPointer<QObject> m_pPreparedDispatcher;
    // The read before a run, and what the run that waits for it goes on with.
    TarsilSettingsRead* m_pRead = nullptr;
    std::function<void()> m_runWaits;
};
