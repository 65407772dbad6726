#pragma once

#include "frontend/calibration/CalibrationSums.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "plot/PlotDataStream.h"
#include "ui/UIUserInputRegister.h"

#include <QDialog>
#include <QList>
#include <QMap>

#include <boost/shared_ptr.hpp>

class QLabel;
class QPushButton;
class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;

// Calibrates a Tarsil II: the ADC zero offsets of all four ranges with and without low-pass
// filter, the ADC scale of one range against a reference voltage, and the offset and gain trims
// of both signal generators, measured with the ADC inputs. Each measurement is a run of the data
// stream; the dialog gets the samples as the interpreter's calibrator and chains the runs
// through the restart event. The ADC results go to the instrument once, at the end, with their
// read-back; the generator trims are sent after every step.
//
// A measurement that cannot be used (no samples, a run that ended early, a mean that is not a
// number or, for a scale, 0) ends the procedure: the Document gets back its sampling and the
// blocks the procedure changed, nothing further is written, and the user is told why.
class Tarsil_II_CalibrateDialog : public QDialog,
                                  public PlotDataStream::IStateObserver,
                                  public Tarsil_II_StreamInterpreter::ICalibrator
{
    Q_OBJECT

public:
    enum Phase { NoPhase = -1, PhaseAdcZero = 0, PhaseAdcScale = 1, PhaseDacOffset = 2, PhaseDacGain = 3 };
    enum { AdcSamples = 500, DacSamples = 200 };

    Tarsil_II_CalibrateDialog(QWidget* parent, Tarsil_II_Document* document,
                              const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher, PlotDataStream* stream,
                              const boost::shared_ptr<Tarsil_II_StreamInterpreter>& interpreter);
    ~Tarsil_II_CalibrateDialog() override;

    void stateChanged(int state) override;
    void streamDestroyed(PlotDataStream* stream) override;
    void addCalibrationSamples(int channel, const QVector<double>& counts, const QVector<double>& values) override;

    QString zeroTableText() const;
    QString scaleTableText() const;
    bool isRunning() const { return m_phase != NoPhase; }

public slots:
    void runADCScale5VCalibration();
    void runADCScale1VCalibration();
    void runADCScale200mVCalibration();
    void runADCScale50mVCalibration();
    void runADCZeroCalibration();
    void calibrateDACs();

private slots:
    void startNextMeasurement();

protected:
    void customEvent(QEvent* event) override;

private:
    void runScale(int range, double limit);
    void prepareADCRun();
    void saveDocument();
    void adcCalibrationStep();
    void dacCalibrationStep();
    void endProcedure();
    void abortProcedure(const QString& reason);
    void sendDacBlocks();
    void setButtonsEnabled(bool enabled);
    void fillTables();
    QString tableText(bool scale) const;

    Tarsil_II_Document* m_pDocument;
    boost::shared_ptr<Tarsil_II_RequestDispatcher> m_dispatcher;
    PlotDataStream* m_pStream;
    boost::shared_ptr<Tarsil_II_StreamInterpreter> m_interpreter;
    Tarsil_II_DriverSampling m_userSampling;
    Tarsil_II_DriverSampling m_calibrationSampling;
    bool m_measured;
    int m_phase;
    double m_referenceVoltage;
    QList<int> m_pendingPeriods;
    QList<int> m_rangesToCalibrate;
    QList<bool> m_LPFilterToCalibrate;
    // Counts truncated to whole numbers, with the number of samples of each input.
    CalibrationSums m_countSums;
    QMap<int, double> m_valueSums;
    UIUserInputRegister m_inputRegister;
    quint8 m_step;
    bool m_skip;
    // What the procedure changes in the Document, put back when it is abandoned.
    Tarsil_II_DriverUserData m_savedUserData;
    Tarsil_II_DriverDACCalibration m_savedDacCalibration;
    Tarsil_II_DriverDAC m_savedDac1;
    Tarsil_II_DriverDAC m_savedDac2;
    QList<QPushButton*> m_buttons;
    QPushButton* m_pZeroButton;
    QLabel* m_pScaleTable;
    QLabel* m_pZeroTable;
};
