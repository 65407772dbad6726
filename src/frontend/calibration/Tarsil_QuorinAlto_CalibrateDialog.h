#pragma once

#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calibration/CalibrationSums.h"

#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "plot/PlotDataStream.h"

#include <QDialog>
#include <QList>
#include <QVector>

#include <boost/shared_ptr.hpp>

class QLabel;
class QPushButton;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinAlto_RequestDispatcher;

// Calibrates an Alto or Basso supply: the offset and gain of both ADC inputs in every range,
// the offset and gain of the output-voltage measurement and the offset, gain and divider
// compensation of the output-current measurement. Each measurement is a run of 500 samples on
// the data stream, received as the interpreter's calibrator and chained through the restart
// event; the result goes into the Document's calibration block, which is written to the supply
// and read back at the end of the procedure.
//
// A measurement that cannot be used (no samples, a run that ended early, a result that is not
// a number, or a mean of 0 for an ADC scale) ends the procedure without writing the block: the
// Document gets back its sampling and calibration, an output the procedure switched on is
// switched off and the Document's set point is sent again, and the user is told why.
class Tarsil_QuorinAlto_CalibrateDialog : public QDialog,
                                          public PlotDataStream::IStateObserver,
                                          public Tarsil_QuorinAlto_StreamInterpreter::ICalibrator
{
    Q_OBJECT

public:
    enum Kind {
        NoKind = -1,
        AdcZero = 0,
        AdcScale = 1,
        SupplyZero = 2,
        SupplyScale = 3,
        CurrentZero = 4,
        CurrentCompensation = 5,
        CurrentScale = 6
    };
    enum { Samples = 500 };

    Tarsil_QuorinAlto_CalibrateDialog(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                      const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher,
                                      PlotDataStream* stream,
                                      const boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>& interpreter);
    ~Tarsil_QuorinAlto_CalibrateDialog() override;

    void stateChanged(int state) override;
    void streamDestroyed(PlotDataStream* stream) override;
    void addCalibrationSamples(int key, const QVector<double>& values) override;

    QString zeroTableText() const;
    QString scaleTableText() const;
    QString supplyVoltageText() const;
    QString supplyCurrentText() const;
    bool isRunning() const { return m_kind != NoKind; }

public slots:
    void runADCScale5VCalibration();
    void runADCScale1VCalibration();
    void runADCScale200mVCalibration();
    void runADCScale50mVCalibration();
    void runADCZeroCalibration();
    void runSupplyScaleCalibration();
    void runSupplyZeroCalibration();
    void runCurrentScaleCalibration();
    void runCurrentCompensateCalibration();
    void runCurrentZeroCalibration();

private slots:
    void startNextMeasurement();

protected:
    void customEvent(QEvent* event) override;

private:
    void runAdcScale(int range, double limit);
    void begin();
    void setUpAdc();
    void setUpOutput(int sources);
    void switchOnAt(double volts, bool nominalVoltageGain);
    void restoreSetPoint();
    void adcStep();
    void supplyStep();
    void currentStep();
    void sendResults();
    void endProcedure();
    void abortProcedure(const QString& reason);
    bool checkedMean(int key, double* mean);
    void setButtonsEnabled(bool enabled);
    void fillLabels();
    QString tableText(bool scale) const;

    Tarsil_QuorinAlto_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> m_dispatcher;
    PlotDataStream* m_pStream;
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> m_interpreter;
    QuorinDriver_Alto_Sampling m_savedSampling;
    QuorinDriver_Alto_Sampling m_measureSampling;
    bool m_measured;
    int m_kind;
    double m_reference;
    double m_resistance;
    QVector<int> m_modes;
    QVector<int> m_ranges;
    CalibrationSums m_sums;
    bool m_discardNext;
    // The Document's calibration at the start of a procedure, put back when it is abandoned,
    // and whether the procedure switched the output on.
    QuorinDriver_Alto_UserData m_savedUserData;
    bool m_outputSwitchedOn;
    QList<QPushButton*> m_buttons;
    QLabel* m_pScaleLabel;
    QLabel* m_pZeroLabel;
    QLabel* m_pVoltageLabel;
    QLabel* m_pCurrentLabel;
};
