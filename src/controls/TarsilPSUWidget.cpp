#include "controls/TarsilPSUWidget.h"

#include "controls/TarsilPSUWidgetSettings.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "plot/PlotDataStream.h"
#include "ui/UIDialogs.h"
#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const int PollInterval = 200;
const char* const StateProperty = "State";

typedef UIWidgetFor<QComboBox> Combo;
typedef UIWidgetFor<QSpinBox> SpinBox;
typedef UIWidgetFor<QDoubleSpinBox> DoubleSpinBox;
typedef UIWidgetFor<QLineEdit> LineEdit;

template <class Traits>
void bind(UIIUserInput* input, Properties<Traits>& values, int id)
{
    input->setBinding(new UIPropertyBinding<Traits>(&values, id));
}

SpinBox* spinBox(int minimum, int maximum)
{
    SpinBox* box = new SpinBox;
    box->setRange(minimum, maximum);
    box->setSingleStep(1);
    return box;
}

DoubleSpinBox* doubleSpinBox(double minimum, double maximum, double step, int decimals = 2)
{
    DoubleSpinBox* box = new DoubleSpinBox;
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    return box;
}

// A read-only field that shows a value of the supply state.
LineEdit* readOnlyField()
{
    LineEdit* field = new LineEdit;
    field->setReadOnly(true);
    return field;
}

// The set-point form of the waveform supplies (Wavo, Ondo): the waveform choice and offset,
// amplitude and frequency, bound to the set point's Waveform and the three values after it.
// Amplitude and frequency are enabled for the shaped waveforms only. Every edit calls slot on
// receiver.
struct Waveform
{
    QString name;
    int code;
};

template <class Voltage>
void addWaveformForm(QVBoxLayout* boxLayout, Voltage& setPoint, const QList<Waveform>& waveforms,
                     double offsetMinimum, double offsetMaximum, double amplitudeMaximum, QObject* receiver,
                     const char* slot)
{
    QFormLayout* form = new QFormLayout;
    boxLayout->addLayout(form);
    Combo* waveform = new Combo;
    for (const Waveform& entry : waveforms)
        waveform->addItem(entry.name, entry.code);
    form->addRow(TarsilPSUWidget::tr("Waveform"), waveform);
    DoubleSpinBox* offset = doubleSpinBox(offsetMinimum, offsetMaximum, 1);
    form->addRow(TarsilPSUWidget::tr("Offset [V]"), offset);
    DoubleSpinBox* amplitude = doubleSpinBox(0, amplitudeMaximum, 1);
    form->addRow(TarsilPSUWidget::tr("Amplitude [V]"), amplitude);
    DoubleSpinBox* frequency = doubleSpinBox(0.1, 50, 1);
    form->addRow(TarsilPSUWidget::tr("Frequency [Hz]"), frequency);

    DoubleSpinBox* values[] = { offset, amplitude, frequency };
    bind(waveform, setPoint, Voltage::Waveform);
    for (int i = 0; i < 3; ++i)
        bind(values[i], setPoint, Voltage::Offset + i);
    waveform->connect(receiver, slot, UIIUserInput::Edited);
    for (DoubleSpinBox* box : values)
        box->connect(receiver, slot, UIIUserInput::Edited);
    for (const Waveform& entry : waveforms) {
        if (entry.code == 0) {
            waveform->disableWhen(amplitude, 0);
            waveform->disableWhen(frequency, 0);
        } else {
            waveform->enableWhen(amplitude, entry.code);
            waveform->enableWhen(frequency, entry.code);
        }
    }
}

QPushButton* switchButton(const QString& text)
{
    QPushButton* button = new QPushButton(text);
    button->setProperty(StateProperty, QStringLiteral("off"));
    return button;
}

// The panel's outer layout with the "Power supply" box; returns the box's own layout.
QVBoxLayout* powerSupplyBox(QWidget* panel)
{
    QVBoxLayout* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = new QGroupBox(QObject::tr("Power supply"));
    outer->addWidget(box);
    return new QVBoxLayout(box);
}

// A request of the family with its command byte and payload. Edits and presses go without
// owner: nothing is dropped as a duplicate, and the result is not looked at (the state poll
// shows what happened).
template <class Request>
void send(const boost::shared_ptr<TarsilRequestDispatcherBase>& dispatcher, Request* request,
          const QByteArray& payload = QByteArray(), const void* owner = nullptr)
{
    boost::shared_ptr<Request> owned(request);
    if (!payload.isEmpty())
        owned->setPayload(payload);
    if (dispatcher)
        dispatcher->sendRequest(owned, owner);
}

// A state poll goes with the panel as owner: while a supply leaves one unanswered (until the
// driver gives up on it), the next polls are dropped instead of queueing up behind it.
template <class Request>
void poll(const boost::shared_ptr<TarsilRequestDispatcherBase>& dispatcher, Request* request, const void* panel)
{
    send(dispatcher, request, QByteArray(), panel);
}

const Tarsil_QuorinAlto_Document* checked(const Tarsil_QuorinAlto_Document* document)
{
    Q_ASSERT_X(document, "TarsilPSUWidget", "an Alto slot on a panel without an Alto Document");
    return document;
}

} // namespace

void TarsilPSUWidget::initMembers()
{
    m_pQuorinAltoDocument = nullptr;
    m_pQuorinGenericDocument = nullptr;
    m_pQuorinTrioDocument = nullptr;
    m_pQuorinCalmaDocument = nullptr;
    m_pQuorinWavoDocument = nullptr;
    m_pQuorinOndoDocument = nullptr;
    m_pStatusLabel = nullptr;
    m_pModePages = nullptr;
    m_dcPageIndex = -1;
    m_sweepPageIndex = -1;
}

// ---------------------------------------------------------------------------------------------
// Alto and Basso

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream,
                                 const TarsilPSUWidgetSettings* settings)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinAltoDocument = document;
    Q_ASSERT(document);

    const TarsilPSUWidgetSettings defaults;
    if (!settings)
        settings = &defaults;
    const bool showPolarity = settings->value(TarsilPSUWidgetSettings::ShowPolarity).toBool();
    const bool showMode = settings->value(TarsilPSUWidgetSettings::ShowMode).toBool();
    const int voltageLimit = settings->value(TarsilPSUWidgetSettings::VoltageLimit).toInt();
    const int currentLimit = settings->value(TarsilPSUWidgetSettings::CurrentLimit).toInt();

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    QFormLayout* mainForm = new QFormLayout;
    QFormLayout* dcForm = mainForm;
    QFormLayout* sweepForm = nullptr;
    if (showMode) {
        QHBoxLayout* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        boxLayout->addLayout(row);
        dcForm = new QFormLayout;
        sweepForm = new QFormLayout;
        QWidget* mainWidget = new QWidget;
        mainForm->setContentsMargins(0, 0, 0, 0);
        mainWidget->setLayout(mainForm);
        row->addWidget(mainWidget, 1);
        m_pModePages = new QStackedWidget;
        row->addWidget(m_pModePages, 1);
        QWidget* dcPage = new QWidget;
        dcForm->setContentsMargins(0, 0, 0, 0);
        dcPage->setLayout(dcForm);
        m_dcPageIndex = m_pModePages->addWidget(dcPage);
        QWidget* sweepPage = new QWidget;
        sweepForm->setContentsMargins(0, 0, 0, 0);
        sweepPage->setLayout(sweepForm);
        m_sweepPageIndex = m_pModePages->addWidget(sweepPage);
        m_pModePages->setCurrentIndex(m_dcPageIndex);
    } else {
        boxLayout->addLayout(mainForm);
    }

    Combo* mode = nullptr;
    if (showMode) {
        mode = new Combo;
        mode->addItem(tr("DC"), 0);
        mode->addItem(tr("Sweep"), 1);
        mainForm->addRow(tr("Mode"), mode);
    }
    Combo* polarity = nullptr;
    if (showPolarity) {
        polarity = new Combo;
        polarity->addItem(tr("Positive"), 0);
        polarity->addItem(tr("Negative"), 1);
        mainForm->addRow(tr("Polarity"), polarity);
    }

    SpinBox* targetVoltage = spinBox(10, voltageLimit);
    dcForm->addRow(tr("Target voltage [V]"), targetVoltage);
    SpinBox* dcCurrentLimit = spinBox(10, currentLimit);
    dcForm->addRow(tr("Current limit [uA]"), dcCurrentLimit);

    SpinBox* sweepCurrentLimit = nullptr;
    SpinBox* startVoltage = nullptr;
    SpinBox* stopVoltage = nullptr;
    Combo* stepTime = nullptr;
    SpinBox* stepCount = nullptr;
    if (sweepForm) {
        sweepCurrentLimit = spinBox(10, currentLimit);
        sweepForm->addRow(tr("Current limit [uA]"), sweepCurrentLimit);
        startVoltage = spinBox(10, voltageLimit);
        sweepForm->addRow(tr("Start voltage [V]"), startVoltage);
        stopVoltage = spinBox(10, voltageLimit);
        sweepForm->addRow(tr("Stop voltage [V]"), stopVoltage);
        stepTime = new Combo;
        const char* const times[] = { "5 ms", "10 ms", "20 ms", "50 ms", "100 ms", "200 ms", "500 ms", "1 s", "2 s" };
        for (int i = 0; i < 9; ++i)
            stepTime->addItem(QString::fromLatin1(times[i]), i + 3);
        sweepForm->addRow(tr("Step time increment"), stepTime);
        stepCount = spinBox(10, 5001);
        sweepForm->addRow(tr("Number of steps"), stepCount);
        if (stream) {
            stream->addWidgetToDisable(mode);
            stream->addWidgetToDisable(startVoltage);
            stream->addWidgetToDisable(stopVoltage);
            stream->addWidgetToDisable(stepTime);
            stream->addWidgetToDisable(stepCount);
        }
    }

    LineEdit* measuredVoltage = new LineEdit;
    measuredVoltage->setEnabled(false);
    mainForm->addRow(tr("Measured voltage [V]"), measuredVoltage);
    LineEdit* measuredCurrent = new LineEdit;
    measuredCurrent->setEnabled(false);
    mainForm->addRow(tr("Measured current [uA]"), measuredCurrent);

    QHBoxLayout* switchRow = new QHBoxLayout;
    boxLayout->addLayout(switchRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    m_pStatusLabel = new QLabel;
    switchRow->addWidget(m_pStatusLabel);
    switchRow->addStretch(1);

    if (polarity)
        bind(polarity, document->getPolarity(), QuorinDriver_Alto_Polarity::Polarity);
    if (mode) {
        QuorinDriver_Alto_Sampling& sampling = document->getSampling();
        bind(mode, sampling, QuorinDriver_Alto_Sampling::SampleModeId);
        bind(startVoltage, sampling, QuorinDriver_Alto_Sampling::StartVoltage);
        bind(stopVoltage, sampling, QuorinDriver_Alto_Sampling::StopVoltage);
        bind(stepTime, sampling, QuorinDriver_Alto_Sampling::SamplePeriod);
        bind(stepCount, sampling, QuorinDriver_Alto_Sampling::SampleCount);
    }
    bind(targetVoltage, document->getVoltage(), QuorinDriver_Alto_Voltage::Voltage);
    bind(dcCurrentLimit, document->getVoltage(), QuorinDriver_Alto_Voltage::CurrentLimit);
    if (sweepCurrentLimit)
        bind(sweepCurrentLimit, document->getVoltage(), QuorinDriver_Alto_Voltage::CurrentLimit);
    bind(measuredVoltage, document->getSupplyState(), QuorinDriver_Alto_SupplyState::Voltage);
    bind(measuredCurrent, document->getSupplyState(), QuorinDriver_Alto_SupplyState::Current);

    connect(onOff, SIGNAL(pressed()), this, SLOT(userChangedAltoOnOff()));
    if (polarity)
        polarity->connect(this, SLOT(userChangedAltoPolarity()), UIIUserInput::EditingFinished);
    if (mode) {
        mode->connect(this, SLOT(userChangedAltoMode()), UIIUserInput::Edited);
        startVoltage->connect(this, SLOT(userChangedAltoStartVoltage()), UIIUserInput::Edited);
    }
    targetVoltage->connect(this, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);
    dcCurrentLimit->connect(this, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);
    if (sweepCurrentLimit)
        sweepCurrentLimit->connect(this, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);

    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Alto_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetAltoSupplyState()));
}

void TarsilPSUWidget::sendAltoVoltage(const QuorinDriver_Alto_Voltage& voltage)
{
    send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::SetVoltage),
         voltage.toRawData(m_pQuorinAltoDocument->getUserData(), m_pQuorinAltoDocument->getPolarity()));
}

void TarsilPSUWidget::userChangedAltoVoltage()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    sendAltoVoltage(m_pQuorinAltoDocument->getVoltage());
}

void TarsilPSUWidget::userChangedAltoStartVoltage()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    QuorinDriver_Alto_Voltage voltage(m_pQuorinAltoDocument->getVoltage());
    voltage.setValue(QuorinDriver_Alto_Voltage::Voltage,
                     m_pQuorinAltoDocument->getSampling().value(QuorinDriver_Alto_Sampling::StartVoltage));
    sendAltoVoltage(voltage);
}

void TarsilPSUWidget::userChangedAltoPolarity()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::SetPolarity),
         m_pQuorinAltoDocument->getPolarity().toRawData());
    userChangedAltoVoltage();
}

void TarsilPSUWidget::userChangedAltoOnOff()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    const QString state = switchState(0);
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::OutputOn));
    else if (state == QLatin1String("on") || state == QLatin1String("error"))
        send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::OutputOff));
}

void TarsilPSUWidget::userChangedAltoMode()
{
    if (!m_pModePages || !checked(m_pQuorinAltoDocument))
        return;
    QuorinDriver_Alto_Sampling& sampling = m_pQuorinAltoDocument->getSampling();
    const int mode = sampling.value(QuorinDriver_Alto_Sampling::SampleModeId).toInt();
    if (mode == QuorinDriver_Alto_Sampling::Normal) {
        m_pModePages->setCurrentIndex(m_dcPageIndex);
        userChangedAltoVoltage();
    } else if (mode == QuorinDriver_Alto_Sampling::Sweep) {
        m_pModePages->setCurrentIndex(m_sweepPageIndex);
        // The shortest step times are too fast for a sweep; the selector offers 5 ms and up.
        if (sampling.value(QuorinDriver_Alto_Sampling::SamplePeriod).toInt() < 3)
            sampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 3);
        userChangedAltoStartVoltage();
    } else {
        Q_ASSERT_X(false, "TarsilPSUWidget::userChangedAltoMode", "mode outside the selector");
    }
}

void TarsilPSUWidget::onGetAltoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::GetSupplyState), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetAltoSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Alto_SupplyState& state)
{
    const int code = state.value(QuorinDriver_Alto_SupplyState::ErrorCode).toInt();
    const bool on = state.value(QuorinDriver_Alto_SupplyState::OutputOn).toBool();
    updateMainButton(code != 0, on);
    if (!m_pStatusLabel)
        return;
    if (on)
        m_pStatusLabel->setText(state.value(QuorinDriver_Alto_SupplyState::CurrentMode).toBool()
                                    ? tr("Output I-mode")
                                    : tr("Output V-mode"));
    else
        m_pStatusLabel->setText(code == 0 ? tr("Output off") : tr("<b>Short circuit</b>"));
}

// ---------------------------------------------------------------------------------------------
// Trio

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinTrioDocument = document;
    Q_ASSERT(document);

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    QGridLayout* grid = new QGridLayout;
    boxLayout->addLayout(grid);

    const int major = m_pRequestDispatcher ? m_pRequestDispatcher->getFirmwareVersion().major : 0;
    const bool waveforms = major > 1;
    const double frequencyMaximum = major > 2 ? 500.0 : 50.0;

    QuorinDriver_Trio_Voltage* voltages[] = { &document->getVoltage1(), &document->getVoltage2(),
                                              &document->getVoltage3() };
    const char* const outputSlots[] = { SLOT(userChangedTrioOutput1()), SLOT(userChangedTrioOutput2()),
                                  SLOT(userChangedTrioOutput3()) };
    const int busIds[] = { QuorinDriver_Trio_SupplyState::BusVoltage1, QuorinDriver_Trio_SupplyState::BusVoltage2,
                           QuorinDriver_Trio_SupplyState::BusVoltage3 };
    QList<LineEdit*> busFields;
    QList<DoubleSpinBox*> outputInputs;
    QList<Combo*> waveformInputs;
    QList<DoubleSpinBox*> amplitudeInputs;
    QList<DoubleSpinBox*> frequencyInputs;
    for (int n = 1; n <= 3; ++n) {
        const int row = n - 1;
        int column = 0;
        QLabel* label = new QLabel(tr("Output %1 [V]").arg(n));
        grid->addWidget(label, row, column++);
        DoubleSpinBox* output = doubleSpinBox(0, 125, 0.1, 1);
        label->setBuddy(output);
        grid->addWidget(output, row, column++);
        outputInputs << output;
        if (waveforms) {
            Combo* waveform = new Combo;
            waveform->addItem(tr("DC"), 0);
            waveform->addItem(tr("Sawtooth"), 2);
            waveform->addItem(tr("Triangle"), 1);
            waveform->addItem(tr("Sinusoidal"), 3);
            grid->addWidget(waveform, row, column++);
            QLabel* amplitudeLabel = new QLabel(tr("Amplitude [V]"));
            grid->addWidget(amplitudeLabel, row, column++);
            DoubleSpinBox* amplitude = doubleSpinBox(0, 125, 0.1, 1);
            amplitudeLabel->setBuddy(amplitude);
            amplitude->setBuddy(amplitudeLabel);
            grid->addWidget(amplitude, row, column++);
            QLabel* frequencyLabel = new QLabel(tr("Frequency [Hz]"));
            grid->addWidget(frequencyLabel, row, column++);
            DoubleSpinBox* frequency = doubleSpinBox(0.1, frequencyMaximum, 0.1, 1);
            frequencyLabel->setBuddy(frequency);
            frequency->setBuddy(frequencyLabel);
            grid->addWidget(frequency, row, column++);
            QPushButton* update = new QPushButton(tr("Update"));
            m_updateButtons.append(update);
            grid->addWidget(update, row, column++);
            waveform->disableWhen(amplitude, 0);
            waveform->disableWhen(frequency, 0);
            const int shaped[] = { 2, 3, 1 };
            for (int code : shaped) {
                waveform->enableWhen(amplitude, code);
                waveform->enableWhen(frequency, code);
            }
            waveformInputs << waveform;
            amplitudeInputs << amplitude;
            frequencyInputs << frequency;
        }
        QPushButton* onOff = switchButton(tr("Turn on"));
        m_onOffButtons.append(onOff);
        grid->addWidget(onOff, row, column++);
        grid->addWidget(new QLabel(tr("Bus %1 [V]").arg(n)), row, column++);
        LineEdit* bus = new LineEdit;
        bus->setEnabled(false);
        grid->addWidget(bus, row, column++);
        busFields << bus;
    }
    grid->setColumnStretch(1, 1);
    if (waveforms) {
        grid->setColumnStretch(4, 1);
        grid->setColumnStretch(6, 1);
    }

    QHBoxLayout* busRow = new QHBoxLayout;
    boxLayout->addLayout(busRow);
    busRow->addWidget(new QLabel(tr("Voltage range")));
    Combo* range = new Combo;
    range->addItem(tr("75 V"), 0);
    range->addItem(tr("100 V"), 1);
    busRow->addWidget(range);
    QPushButton* busSwitch = switchButton(tr("Turn HV bus on"));
    m_onOffButtons.append(busSwitch);
    busRow->addWidget(busSwitch);
    m_pStatusLabel = new QLabel;
    busRow->addWidget(m_pStatusLabel);
    busRow->addStretch(1);

    bind(range, document->getHVBus(), QuorinDriver_Trio_HVBus::VoltageRange);
    for (int i = 0; i < 3; ++i)
        bind(outputInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Voltage);
    for (int i = 0; i < waveformInputs.size(); ++i)
        bind(waveformInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Waveform);
    for (int i = 0; i < amplitudeInputs.size(); ++i)
        bind(amplitudeInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Amplitude);
    for (int i = 0; i < frequencyInputs.size(); ++i)
        bind(frequencyInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Frequency);
    for (int i = 0; i < 3; ++i)
        bind(busFields[i], document->getSupplyState(), busIds[i]);

    for (int i = 0; i < m_onOffButtons.size(); ++i) {
        connect(m_onOffButtons[i], SIGNAL(pressed()), &m_onOffMapper, SLOT(map()));
        m_onOffMapper.setMapping(m_onOffButtons[i], i + 1);
    }
    connect(&m_onOffMapper, SIGNAL(mapped(int)), this, SLOT(userChangedTrioOnOff(int)));

    for (int i = 0; i < 3; ++i) {
        if (waveforms)
            connect(m_updateButtons[i], SIGNAL(pressed()), this, outputSlots[i]);
        else
            outputInputs[i]->connect(this, outputSlots[i], UIIUserInput::Edited);
    }

    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Trio_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetTrioSupplyState()));
}

void TarsilPSUWidget::sendTrioOutput(int output)
{
    Q_ASSERT_X(m_pQuorinTrioDocument, "TarsilPSUWidget", "a Trio slot on a panel without a Trio Document");
    if (!m_pQuorinTrioDocument)
        return;
    QuorinDriver_Trio_Voltage* voltages[] = { &m_pQuorinTrioDocument->getVoltage1(),
                                              &m_pQuorinTrioDocument->getVoltage2(),
                                              &m_pQuorinTrioDocument->getVoltage3() };
    const DeviceVersion firmware = m_pRequestDispatcher ? m_pRequestDispatcher->getFirmwareVersion() : DeviceVersion();
    send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x20 + output),
         voltages[output - 1]->toRawData(firmware));
}

void TarsilPSUWidget::userChangedTrioOutput1()
{
    sendTrioOutput(1);
}

void TarsilPSUWidget::userChangedTrioOutput2()
{
    sendTrioOutput(2);
}

void TarsilPSUWidget::userChangedTrioOutput3()
{
    sendTrioOutput(3);
}

void TarsilPSUWidget::userChangedTrioOnOff(int output)
{
    if (output < 1 || output > 4 || !m_pQuorinTrioDocument)
        return;
    const QString state = switchState(output - 1);
    if (output == 4) {
        if (state == QLatin1String("off"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x20),
                 m_pQuorinTrioDocument->getHVBus().toRawData());
        else if (state == QLatin1String("on"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x32));
        else if (state == QLatin1String("error"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x31));
        return;
    }
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x2a + output - 1));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x2d + output - 1));
}

void TarsilPSUWidget::onGetTrioSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x49), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetTrioSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Trio_SupplyState& state)
{
    if (m_onOffButtons.size() < 4)
        return;
    const int status = state.value(QuorinDriver_Trio_SupplyState::Status).toInt();
    const bool busOn = status & QuorinDriver_Trio_SupplyState::StatusBusOn;
    const bool switchable = status & QuorinDriver_Trio_SupplyState::StatusOutputs23Switchable;
    const bool fault = status & QuorinDriver_Trio_SupplyState::StatusFault;
    const bool on1 = status & QuorinDriver_Trio_SupplyState::StatusOutput1On;
    const bool on2 = status & QuorinDriver_Trio_SupplyState::StatusOutput2On;
    const bool on3 = status & QuorinDriver_Trio_SupplyState::StatusOutput3On;
    updateOnOffButton(m_onOffButtons[3], fault, busOn, true, supplyStateText(fault, busOn), tr("HV Bus "));
    updateOnOffButton(m_onOffButtons[0], false, on1, busOn && !fault, supplyStateText(false, on1), QString());
    updateOnOffButton(m_onOffButtons[1], false, on2, busOn && switchable && !fault, supplyStateText(false, on2),
                      QString());
    updateOnOffButton(m_onOffButtons[2], false, on3, busOn && switchable && !fault, supplyStateText(false, on3),
                      QString());
    if (!m_pStatusLabel)
        return;
    const QString text = fault ? state.faultText() : QString();
    if (m_pStatusLabel->text() != text)
        m_pStatusLabel->setText(text);
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Generic

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinGenericDocument = document;
    Q_ASSERT(document);

    const QuorinDriver_Generic_Model model = document->getModel();
    // The model's two ranges carry each other's names: the one it calls its current range is
    // the output voltage in volts, the one it calls its voltage range the current in microamperes.
    const QuorinDriver_Generic_Model::Range voltageRange = model.currentRange();
    const QuorinDriver_Generic_Model::Range currentRange = model.voltageRange();
    auto bound = [](const QuorinDriver_Generic_Model::Range& range, double value) {
        return range.valid ? int(value) : 0;
    };

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    QFormLayout* form = new QFormLayout;
    boxLayout->addLayout(form);

    SpinBox* voltage = spinBox(bound(voltageRange, voltageRange.min), bound(voltageRange, voltageRange.max));
    form->addRow(tr("Voltage [V]"), voltage);
    SpinBox* current = spinBox(bound(currentRange, currentRange.min), bound(currentRange, currentRange.max));
    form->addRow(tr("Current [uA]"), current);
    Combo* controlMode = new Combo;
    controlMode->addItem(tr("Closed loop"), 0);
    controlMode->addItem(tr("Open loop"), 1);
    form->addRow(tr("Control mode"), controlMode);
    SpinBox* openLoopDac = spinBox(0, 65535);
    form->addRow(tr("Open loop DAC value"), openLoopDac);
    SpinBox* closedLoopLimit = spinBox(0, 65535);
    form->addRow(tr("Closed loop DAC limit"), closedLoopLimit);
    Combo* polarity = nullptr;
    LineEdit* polarityText = nullptr;
    if (model.hasPolarity()) {
        polarity = new Combo;
        polarity->addItem(tr("Positive"), 0);
        polarity->addItem(tr("Negative"), 1);
        form->addRow(tr("Polarity"), polarity);
    } else {
        polarityText = readOnlyField();
        form->addRow(tr("Polarity"), polarityText);
    }
    LineEdit* outputVoltage = readOnlyField();
    form->addRow(tr("Output voltage [V]"), outputVoltage);
    LineEdit* outputCurrent = readOnlyField();
    form->addRow(tr("Output current [uA]"), outputCurrent);
    LineEdit* internalDac = readOnlyField();
    form->addRow(tr("Internal DAC"), internalDac);

    QHBoxLayout* switchRow = new QHBoxLayout;
    boxLayout->addLayout(switchRow);
    QPushButton* onOff = switchButton(tr("Turn output on"));
    m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    m_pStatusLabel = new QLabel;
    switchRow->addWidget(m_pStatusLabel);
    switchRow->addStretch(1);

    QuorinDriver_Generic_Voltage& setPoint = document->getVoltage();
    QuorinDriver_Generic_SupplyState& state = document->getSupplyState();
    bind(voltage, setPoint, QuorinDriver_Generic_Voltage::Voltage);
    bind(current, setPoint, QuorinDriver_Generic_Voltage::CurrentLimit);
    bind(controlMode, setPoint, QuorinDriver_Generic_Voltage::ControlMode);
    bind(openLoopDac, setPoint, QuorinDriver_Generic_Voltage::OpenLoopDacValue);
    bind(closedLoopLimit, setPoint, QuorinDriver_Generic_Voltage::ClosedLoopDacLimit);
    if (polarity)
        bind(polarity, document->getPolarity(), QuorinDriver_Generic_Polarity::Polarity);
    else
        bind(polarityText, state, QuorinDriver_Generic_SupplyState::PolarityText);
    bind(outputVoltage, state, QuorinDriver_Generic_SupplyState::Voltage);
    bind(outputCurrent, state, QuorinDriver_Generic_SupplyState::Current);
    bind(internalDac, state, QuorinDriver_Generic_SupplyState::DacValue);

    connect(onOff, SIGNAL(pressed()), this, SLOT(userChangedGenericOnOff()));
    voltage->connect(this, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    current->connect(this, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    controlMode->connect(this, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    openLoopDac->connect(this, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    // The limit is part of every set point; sending it at once spares the user a second edit
    // elsewhere before the supply sees it.
    closedLoopLimit->connect(this, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    if (polarity)
        polarity->connect(this, SLOT(userChangedGenericPolarity()), UIIUserInput::Edited);

    state.addStateChangeObserver(static_cast<QuorinDriver_Generic_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetGenericSupplyState()));
}

void TarsilPSUWidget::userChangedGenericVoltage()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument)
        return;
    Tarsil_QuorinGeneric_Document* document = m_pQuorinGenericDocument;
    const QuorinDriver_Generic_UserData* calibration = &document->getUserData();
    if (document->getModel().hasPolarity())
        calibration = document->getPolarity().value(QuorinDriver_Generic_Polarity::Polarity).toInt() != 0
                          ? &document->getNegativeUserData()
                          : &document->getPositiveUserData();
    send(m_pRequestDispatcher,
         new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::SetVoltage,
                                              m_pRequestDispatcher ? m_pRequestDispatcher->getDeviceType()
                                                                   : DeviceProductId()),
         document->getVoltage().toRawData(*calibration));
}

void TarsilPSUWidget::userChangedGenericPolarity()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument || !m_pRequestDispatcher)
        return;
    send(m_pRequestDispatcher,
         new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::SetPolarity,
                                              m_pRequestDispatcher->getDeviceType()),
         m_pQuorinGenericDocument->getPolarity().toRawData());
    userChangedGenericVoltage();
}

void TarsilPSUWidget::userChangedGenericOnOff()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument || !m_pRequestDispatcher)
        return;
    const QString state = switchState(0);
    int type = -1;
    if (state == QLatin1String("off"))
        type = QuorinDriver_Generic_CommRequest::OutputOn;
    else if (state == QLatin1String("on") || state == QLatin1String("error"))
        type = QuorinDriver_Generic_CommRequest::OutputOff;
    if (type >= 0)
        send(m_pRequestDispatcher, new QuorinDriver_Generic_CommRequest(type, m_pRequestDispatcher->getDeviceType()));
}

void TarsilPSUWidget::onGetGenericSupplyState()
{
    if (m_pRequestDispatcher)
        poll(m_pRequestDispatcher,
             new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::GetSupplyState,
                                                  m_pRequestDispatcher->getDeviceType()),
             this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetGenericSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Generic_SupplyState& state)
{
    const int code = state.value(QuorinDriver_Generic_SupplyState::ErrorCode).toInt();
    const bool on = state.value(QuorinDriver_Generic_SupplyState::OutputOn).toBool();
    updateMainButton(code != 0, on);
    if (!m_pStatusLabel)
        return;
    if (on)
        m_pStatusLabel->setText(state.value(QuorinDriver_Generic_SupplyState::CurrentMode).toBool()
                                    ? tr("Output I-mode")
                                    : tr("Output V-mode"));
    else
        m_pStatusLabel->setText(code == 0 ? tr("Output off") : QStringLiteral("<b>%1</b>").arg(state.errorText()));
}

// ---------------------------------------------------------------------------------------------
// Calma

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinCalmaDocument = document;
    Q_ASSERT(document);

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    QFormLayout* form = new QFormLayout;
    boxLayout->addLayout(form);
    SpinBox* coarse = spinBox(0, 52000);
    form->addRow(tr("Coarse voltage [mV]"), coarse);
    // One decimal reaches the 0.1 uV step.
    DoubleSpinBox* fine = doubleSpinBox(-2500, 2500, 0.1, 1);
    form->addRow(tr("Fine voltage [uV]"), fine);

    QHBoxLayout* statusRow = new QHBoxLayout;
    boxLayout->addLayout(statusRow);
    m_pStatusLabel = new QLabel;
    statusRow->addWidget(m_pStatusLabel);
    statusRow->addStretch(1);

    bind(coarse, document->getVoltage(), QuorinDriver_Calma_Voltage::CoarseVoltage);
    bind(fine, document->getVoltage(), QuorinDriver_Calma_Voltage::FineVoltage);
    coarse->connect(this, SLOT(userChangedCalmaVoltage()), UIIUserInput::Edited);
    fine->connect(this, SLOT(userChangedCalmaVoltage()), UIIUserInput::Edited);

    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Calma_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetCalmaSupplyState()));
}

void TarsilPSUWidget::userChangedCalmaVoltage()
{
    Q_ASSERT_X(m_pQuorinCalmaDocument, "TarsilPSUWidget", "a Calma slot without a Calma Document");
    if (!m_pQuorinCalmaDocument)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Calma_CommRequest(0x20),
         m_pQuorinCalmaDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetCalmaSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Calma_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetCalmaSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Calma_SupplyState& state)
{
    if (!m_pStatusLabel)
        return;
    m_pStatusLabel->setText(tr("Bus voltage [V] = %1")
                                .arg(state.value(QuorinDriver_Calma_SupplyState::BusVoltage).toDouble(), 0, 'f', 1));
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Wavo

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinWavoDocument = document;
    Q_ASSERT(document);

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    addWaveformForm(boxLayout, document->getVoltage(), { { tr("DC"), 0 }, { tr("Triangle"), 1 } }, -40, 40, 40, this,
                    SLOT(userChangedWavoVoltage()));

    QHBoxLayout* buttonRow = new QHBoxLayout;
    boxLayout->addLayout(buttonRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    m_onOffButtons.append(onOff);
    buttonRow->addWidget(onOff);
    QPushButton* zeroCal = new QPushButton(tr("ZeroCal"));
    buttonRow->addWidget(zeroCal);
    QPushButton* loadCal = new QPushButton(tr("LoadCal"));
    buttonRow->addWidget(loadCal);
    m_pStatusLabel = new QLabel;
    boxLayout->addWidget(m_pStatusLabel);

    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Wavo_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetWavoSupplyState()));
    connect(onOff, SIGNAL(pressed()), this, SLOT(userChangedWavoOnOff()));
    connect(zeroCal, SIGNAL(pressed()), this, SLOT(userRequestedZeroCalibration()));
    connect(loadCal, SIGNAL(pressed()), this, SLOT(userRequestedLoadCalibration()));
}

void TarsilPSUWidget::userChangedWavoOnOff()
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    const QString state = switchState(0);
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x22));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x23));
}

void TarsilPSUWidget::runWavoCalibration(const QString& title, const QString& text, int command)
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    if (UIDialogs::warning(this, title, text, QMessageBox::Ok) != QMessageBox::Ok)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(command));
    // The calibration's reply refreshes the Document's current calibration.
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x42));
}

void TarsilPSUWidget::userRequestedZeroCalibration()
{
    runWavoCalibration(tr("Run zero calibration"), tr("Disconnect all loads from the power supply!"), 0x24);
}

void TarsilPSUWidget::userRequestedLoadCalibration()
{
    runWavoCalibration(tr("Run load calibration"), tr("Connect a 22 kOhm load to the power supply!"), 0x25);
}

void TarsilPSUWidget::userChangedWavoVoltage()
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x20), m_pQuorinWavoDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetWavoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetWavoSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Wavo_SupplyState& state)
{
    const bool on = state.value(QuorinDriver_Wavo_SupplyState::Status).toInt() == 1;
    updateMainButton(false, on);
    if (!m_pStatusLabel)
        return;
    const QuorinDriver_Wavo_CurrentCalibration calibration =
        m_pQuorinWavoDocument ? m_pQuorinWavoDocument->getCurrentCalibration() : QuorinDriver_Wavo_CurrentCalibration();
    const double current =
        on ? calibration.currentFromRaw(state.value(QuorinDriver_Wavo_SupplyState::RawCurrent).toInt(),
                                        state.value(QuorinDriver_Wavo_SupplyState::OutputVoltage).toDouble())
           : 0.0;
    m_pStatusLabel->setText(tr("Output = %1\nCurrent = %2 uA\n")
                                .arg(on ? tr("on") : tr("off"))
                                .arg(current, 0, 'f', 1) +
                            calibration.toString());
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Ondo

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinOndoDocument = document;
    Q_ASSERT(document);

    QVBoxLayout* boxLayout = powerSupplyBox(this);
    addWaveformForm(boxLayout, document->getVoltage(),
                    { { tr("DC"), 0 }, { tr("Triangle"), 2 }, { tr("Sawtooth"), 1 } }, 0, 50, 25, this,
                    SLOT(userChangedOndoVoltage()));

    QHBoxLayout* switchRow = new QHBoxLayout;
    boxLayout->addLayout(switchRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    switchRow->addStretch(1);

    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Ondo_SupplyState::IStateChangeObserver*>(this));
    QTimer::singleShot(PollInterval, this, SLOT(onGetOndoSupplyState()));
    connect(onOff, SIGNAL(pressed()), this, SLOT(userChangedOndoOnOff()));
    m_pStatusLabel = new QLabel;
    boxLayout->addWidget(m_pStatusLabel);
}

void TarsilPSUWidget::userChangedOndoOnOff()
{
    Q_ASSERT_X(m_pQuorinOndoDocument, "TarsilPSUWidget", "an Ondo slot without an Ondo Document");
    if (!m_pQuorinOndoDocument)
        return;
    const QString state = switchState(0);
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x21));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x22));
}

void TarsilPSUWidget::userChangedOndoVoltage()
{
    Q_ASSERT_X(m_pQuorinOndoDocument, "TarsilPSUWidget", "an Ondo slot without an Ondo Document");
    if (!m_pQuorinOndoDocument)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x20), m_pQuorinOndoDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetOndoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetOndoSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Ondo_SupplyState& state)
{
    const bool on = state.value(QuorinDriver_Ondo_SupplyState::OutputOn).toBool();
    updateMainButton(false, on);
    if (!m_pStatusLabel)
        return;
    m_pStatusLabel->setText(
        tr("Output = %1\nBus = %2 V\n")
            .arg(on ? tr("on") : tr("off"))
            .arg(state.value(QuorinDriver_Ondo_SupplyState::BusVoltage).toDouble(), 0, 'f', 1));
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Shared

TarsilPSUWidget::~TarsilPSUWidget()
{
    if (m_pQuorinAltoDocument)
        m_pQuorinAltoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Alto_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinGenericDocument)
        m_pQuorinGenericDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Generic_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinTrioDocument)
        m_pQuorinTrioDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Trio_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinCalmaDocument)
        m_pQuorinCalmaDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Calma_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinWavoDocument)
        m_pQuorinWavoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Wavo_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinOndoDocument)
        m_pQuorinOndoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Ondo_SupplyState::IStateChangeObserver*>(this));
}

QString TarsilPSUWidget::supplyStateText(bool error, bool on)
{
    if (error)
        return QStringLiteral("error");
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

void TarsilPSUWidget::updateOnOffButton(QPushButton* button, bool error, bool on, bool enabled,
                                        const QString& state, const QString& name)
{
    if (!button)
        return;
    button->setEnabled(enabled);
    if (button->property(StateProperty).toString() == state)
        return;
    button->setProperty(StateProperty, state);
    if (error)
        button->setText(tr("Clear error"));
    else if (on)
        button->setText(tr("Turn %1off").arg(name));
    else
        button->setText(tr("Turn %1on").arg(name));
}

void TarsilPSUWidget::updateMainButton(bool error, bool on)
{
    if (m_onOffButtons.isEmpty())
        return;
    QPushButton* button = m_onOffButtons[0];
    const QString state = supplyStateText(error, on);
    if (button->property(StateProperty).toString() == state)
        return;
    button->setProperty(StateProperty, state);
    button->setText(error ? tr("Clear error") : on ? tr("Turn off") : tr("Turn on"));
}

QString TarsilPSUWidget::switchState(int index) const
{
    if (index < 0 || index >= m_onOffButtons.size())
        return QString();
    return m_onOffButtons[index]->property(StateProperty).toString();
}

void TarsilPSUWidget::detached(QuorinDriver_Alto_SupplyState*)
{
    m_pQuorinAltoDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Generic_SupplyState*)
{
    m_pQuorinGenericDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Trio_SupplyState*)
{
    m_pQuorinTrioDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Calma_SupplyState*)
{
    m_pQuorinCalmaDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Wavo_SupplyState*)
{
    m_pQuorinWavoDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Ondo_SupplyState*)
{
    m_pQuorinOndoDocument = nullptr;
}
