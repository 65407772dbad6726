#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class QObject;
class QStatusBar;
class QWidget;
class TarsilRequestDispatcherBase;
struct TarsilContext;

// Reads the calibration of the connected instrument for a script from the command line (whose
// Documents have not read the instrument), and says when it could not be read: "Uncalibrated"
// in the status bar, a note on the graph and supply panels; the calibration is then read again
// before the next run, the run's panel saying so meanwhile.
class TarsilScriptCalibrationReader
{
public:
    // panels: the panels the main widget shows now; connectionNumber: counts the connections
    // reported, so that a read knows when its connection was replaced.
    TarsilScriptCalibrationReader(TarsilContext* context, QStatusBar* statusBar,
                                  const std::function<QList<QWidget*>()>& panels,
                                  const std::function<int()>& connectionNumber);
    ~TarsilScriptCalibrationReader();

    // Reads what a script does not set from the connected instrument (its calibration and
    // user data) into the family's Document and waits, letting events other than the user's
    // run, until the replies are in (at most 5 s). False when the connection ended or was
    // replaced meanwhile; *calibrated false when the replies did not all come, or failed.
    bool read(bool* calibrated);
    // Says (status bar, graph and supply panels) that the calibration could not be read and,
    // with readAgain, has it read again before the next run; or, unread false, says nothing of
    // it any more.
    void note(bool unread, bool readAgain = true);
    // At a disconnection: the next connection reads its own calibration (a kept graph goes on
    // saying how its recording was converted).
    void forget();

private:
    // Before a run: reads the calibration again; once it is in, sends again what was converted
    // with nominal values and takes the notes back. When it fails again, the notes stay and no
    // later run waits for it.
    void readBeforeRun();
    // The connected family's request dispatcher, for the families with a calibration.
    TarsilRequestDispatcherBase* familyDispatcher() const;

    TarsilContext* m_pContext;
    QStatusBar* m_pStatusBar;
    std::function<QList<QWidget*>()> m_panels;
    std::function<int()> m_connectionNumber;
    // "Uncalibrated" in the status bar while the calibration could not be read.
    QLabel* m_pCalibrationLabel = nullptr;
    // The dispatcher that holds the preparation reading the calibration again.
    QPointer<QObject> m_pPreparedDispatcher;
};
