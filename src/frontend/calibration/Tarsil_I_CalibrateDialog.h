#pragma once

#include "frontend/calibration/CalibrationSums.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"

#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "plot/PlotDataStream.h"

#include <QDialog>
#include <QList>

#include <boost/shared_ptr.hpp>

class QLabel;
class QPushButton;
class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;

// Calibrates the two ADC inputs of a Tarsil I: the zero offsets of both ranges and the scale
// corrections of one range against a reference voltage, each for the five shortest sample
// periods. Every measurement is a run of 200 samples on the data stream; the dialog gets the
// offset-corrected counts as the interpreter's calibrator, chains the runs through the restart
// event and sends the whole calibration block once, at the end, followed by its read-back.
//
// A measurement that cannot be used (no samples, a run that ended early, a mean of 0 for a
// scale) ends the procedure without writing anything: the Document gets its sampling and
// calibration back and the user is told why.
class Tarsil_I_CalibrateDialog : public QDialog,
                                 public PlotDataStream::IStateObserver,
                                 public Tarsil_I_StreamInterpreter::ICalibrator
{
    Q_OBJECT

public:
    enum Kind { KindZero = 0, KindScale10V = 1, KindScale1V = 2 };
    enum { SamplesPerMeasurement = 200 };

    Tarsil_I_CalibrateDialog(QWidget* parent, Tarsil_I_Document* document,
                             const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher, PlotDataStream* stream,
                             const boost::shared_ptr<Tarsil_I_StreamInterpreter>& interpreter);
    ~Tarsil_I_CalibrateDialog() override;

    void stateChanged(int state) override;
    void streamDestroyed(PlotDataStream* stream) override;
    void addCalibrationSamples(int channel, const QVector<double>& counts) override;

    // The texts of the two result tables.
    QString zeroTableText() const;
    QString scaleTableText() const;
    // Whether a procedure is running.
    bool isRunning() const { return !m_periods.isEmpty(); }

public slots:
    void runADCScale10VCalibration();
    void runADCScale1VCalibration();
    void runADCZeroCalibration();

protected:
    void customEvent(QEvent* event) override;

private:
    void startProcedure(int kind);
    void startNextMeasurement();
    void finishProcedure();
    void abortProcedure(const QString& reason);
    void setButtonsEnabled(bool enabled);
    void fillTables();

    Tarsil_I_Document* m_pDocument;
    boost::shared_ptr<Tarsil_I_RequestDispatcher> m_dispatcher;
    PlotDataStream* m_pStream;
    boost::shared_ptr<Tarsil_I_StreamInterpreter> m_interpreter;
    Tarsil_I_DriverSampling m_savedSampling;
    Tarsil_I_DriverSampling m_measurementSampling;
    // The Document's calibration at the start of a procedure, put back when it is abandoned.
    Tarsil_I_DriverUserData m_savedUserData;
    bool m_measured;
    int m_kind;
    double m_referenceVoltage;
    QList<int> m_periods;
    QList<int> m_ranges;
    CalibrationSums m_sums;
    QPushButton* m_p10VButton;
    QPushButton* m_p1VButton;
    QPushButton* m_pZeroButton;
    QLabel* m_pScaleTable;
    QLabel* m_pZeroTable;
};
