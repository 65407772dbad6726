// The panel that drives the analog output of Tarsil I (one) or Tarsil II (two) as a signal
// generator: DC, ramp or sine with frequency, amplitude and offset, with an optional preview of
// the waveform and two cursors; on a Tarsil II with suitable firmware, a stepped voltage sweep
// instead. Every edit lands in the Document through its binding and is written to the
// instrument at once.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class Plot;
class PlotDataStream;
class QKeyEvent;
class Tarsil_I_Document;
class Tarsil_I_DriverDAC;
class Tarsil_II_Document;
class Tarsil_II_DriverDAC;
class TarsilRequestDispatcherBase;
class TarsilSignalGeneratorWidgetSettings;
class UIIUserInput;

class TarsilSignalGeneratorWidget : public QWidget
{
    Q_OBJECT

public:
    TarsilSignalGeneratorWidget(QWidget* parent, Tarsil_I_Document* document,
                                boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                const TarsilSignalGeneratorWidgetSettings* settings);
    TarsilSignalGeneratorWidget(QWidget* parent, Tarsil_II_Document* document,
                                boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream,
                                const TarsilSignalGeneratorWidgetSettings* settings);
    ~TarsilSignalGeneratorWidget() override;

    // The preview and its series id; null and -1 without a preview.
    Plot* previewPlot() const { return m_pPreviewPlot; }
    int previewSeriesId() const { return m_previewSeriesId; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void userChangedTarsilIDAC();
    void userChangedTarsilIIDAC();

private:
    typedef QMap<QString, UIIUserInput*> Register;

    void createWaveformGroup(Register& inputs, const QString& title, int maximumFrequency, double frequencyStep,
                             const QMap<QString, QVariant>& waveforms, bool showGraph);
    void createSweepGroup(const QString& title, Register& inputs);
    void showError(const QString& title, const QString& text);
    void updatePreview(const Tarsil_I_DriverDAC& dac);
    void updatePreview(const Tarsil_II_DriverDAC& dac);
    void plotWaveform(int shape, double frequency, double amplitude, double offset);

    boost::shared_ptr<TarsilRequestDispatcherBase> m_pRequestDispatcher;
    Tarsil_I_Document* m_pTarsilIDocument = nullptr;
    Tarsil_II_Document* m_pTarsilIIDocument = nullptr;
    int m_DACNumber = 1;
    Plot* m_pPreviewPlot = nullptr;
    int m_previewSeriesId = -1;
};
