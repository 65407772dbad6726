#pragma once

#include "drivers/generic/QuorinDriver_Generic_UserData.h"

#include "device/DeviceICommRequest.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include <boost/shared_ptr.hpp>

#include <memory>

class QLabel;
class QPushButton;
class Tarsil_QuorinGeneric_Document;
class Tarsil_QuorinGeneric_RequestDispatcher;

// Calibrates a Generic supply: the offset and gain of its voltage reading and the offset,
// divider compensation and gain of its current reading. The supply has no sample stream: each
// step sets the supply to a known condition, polls its state (until the DAC word has settled,
// for the current steps under load) and computes the word from the raw reading of the last
// state. The result goes into the calibration block of the polarity selected when the dialog
// opened; the block is written to the supply, read back, and the Document's set point is sent
// again under the new calibration.
//
// The poll never waits in the GUI thread: a timer makes the pause of 100 ms before each state
// read, and the read's reply (the dispatcher's requestAnswered, once the state is decoded into
// the Document) or its ceiling (stateReplyTimeoutMs) moves the measurement on. Meanwhile the
// dialog and the window answer the user; the run buttons stay disabled until the step ends.
//
// A step that cannot be finished (the state could not be read, a reference or divisor of 0, a
// result that is not a number, the supply disconnected) writes nothing: the block gets its
// values back, an output the step switched on is switched off and the Document's set point is
// sent again, and the user is told why. So is a question declined while the output was switched
// on for it. Closing the dialog during a measurement ends it in the same way, without a word.
class Tarsil_QuorinGeneric_CalibrateDialog : public QDialog
{
    Q_OBJECT

public:
    enum Kind {
        VoltageZero = 0,
        VoltageScale = 1,
        CurrentZero = 2,
        CurrentCompensation = 3,
        CurrentScale = 4
    };
    // The supply-state poll: a measurement gives up after this many state reads; one that
    // waits for the DAC word to settle ends after this many reads within StableDelta of the
    // reading before. Each read follows a pause of PauseMs.
    enum { MaxCycles = 100, StableReads = 5, StableDelta = 5, PauseMs = 100 };

    // The calibration block the dialog works on, with its read and write operations.
    class IUserDataDeligate
    {
    public:
        virtual ~IUserDataDeligate() {}
        virtual QuorinDriver_Generic_UserData& getUserData(Tarsil_QuorinGeneric_Document* document) = 0;
        virtual void requestUserData(Tarsil_QuorinGeneric_Document* document,
                                     const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher) = 0;
        virtual void writeUserData(Tarsil_QuorinGeneric_Document* document,
                                   const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher) = 0;
    };

    Tarsil_QuorinGeneric_CalibrateDialog(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                                         const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher);
    ~Tarsil_QuorinGeneric_CalibrateDialog() override;

    QString voltageText() const;
    QString currentText() const;
    // A step is measuring: from its start until its block is written or it is given up.
    bool isRunning() const { return m_running; }

    // Closing the dialog ends a measurement going on: nothing is written, an output the step
    // switched on goes off again.
    void done(int result) override;

    // How long one state read may take before the measurement gives up: longer than two
    // exchanges of the protocol (the read may wait behind another request).
    static int stateReplyTimeoutMs();

public slots:
    void runSupplyScaleCalibration();
    void runSupplyZeroCalibration();
    void runCurrentScaleCalibration();
    void runCurrentCompensateCalibration();
    void runCurrentZeroCalibration();

private:
    QuorinDriver_Generic_UserData& block();
    // The connected model, as the Document was told it on connection.
    DeviceProductId model() const;
    double calibrationVoltage() const;
    // Sets the supply to the voltage and current limit (encoded with the calibration given)
    // and switches the output on.
    void switchOnAt(double currentLimit, const QuorinDriver_Generic_UserData& calibration);
    // Output off, and the Document's set point under the block.
    void restoreSetPoint();
    void begin(int kind);
    // Starts the supply-state poll of the step; the step goes on in finishStep or abortStep.
    void measure(bool untilStable);
    // The pause before a state read is over: the read goes out.
    void readState();
    // The reply to a request was handled (the state read's, or another's).
    void onRequestAnswered(int requestId, bool failed);
    void onStateReplyOverdue();
    void onConnectionChanged();
    // Ends the poll: no pause, no read awaited any more.
    void stopPoll();
    // Computes the step's word from the state read last, writes and reads back the block.
    void finishStep();
    // Gives the step up: the block gets its values back, an output switched on for it goes off.
    void endStep();
    void abortStep(const QString& reason);
    void setButtonsEnabled(bool enabled);
    void showResults();

    Tarsil_QuorinGeneric_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> m_dispatcher;
    std::unique_ptr<IUserDataDeligate> m_deligate;
    int m_kind;
    double m_referenceVoltage;
    double m_loadResistance;
    // The block before the running step, put back when the step cannot be finished, and
    // whether the step switched the output on.
    QuorinDriver_Generic_UserData m_savedUserData;
    bool m_outputSwitchedOn;
    bool m_running;
    // The poll: the pause before each read, the ceiling of the read awaited, the read itself,
    // and what the stability rule counts.
    QTimer m_pauseTimer;
    QTimer m_replyTimer;
    DeviceICommRequestPtr m_stateRead;
    bool m_untilStable;
    int m_cycles;
    int m_stableReads;
    int m_previousReading;
    QPushButton* m_pVoltageScaleButton;
    QPushButton* m_pVoltageZeroButton;
    QPushButton* m_pCurrentScaleButton;
    QPushButton* m_pCurrentCompensateButton;
    QPushButton* m_pCurrentZeroButton;
    QLabel* m_pVoltageLabel;
    QLabel* m_pCurrentLabel;
};
