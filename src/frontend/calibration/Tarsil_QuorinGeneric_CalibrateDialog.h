#pragma once

#include "drivers/generic/QuorinDriver_Generic_UserData.h"

#include <QDialog>
#include <QList>
#include <QString>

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
// A step that cannot be finished (the state could not be read, a reference or divisor of 0, a
// result that is not a number) writes nothing: the block gets its values back, an output the
// step switched on is switched off and the Document's set point is sent again, and the user is
// told why. So is a question declined while the output was switched on for it.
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
    // reading before.
    enum { MaxCycles = 100, StableReads = 5, StableDelta = 5 };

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
    bool isRunning() const { return m_running; }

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
    void measure(bool untilStable);
    // Empty when the state was read; otherwise why not.
    QString pollSupplyState(bool untilStable);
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
    QPushButton* m_pVoltageScaleButton;
    QPushButton* m_pVoltageZeroButton;
    QPushButton* m_pCurrentScaleButton;
    QPushButton* m_pCurrentCompensateButton;
    QPushButton* m_pCurrentZeroButton;
    QLabel* m_pVoltageLabel;
    QLabel* m_pCurrentLabel;
};
