/*
 * Builds the supply panel's controls, ties them to the value sets of the Document and connects
 * user input to the panel's slots. The settings decide whether polarity and mode can be chosen; a
 * control left out stays a null pointer, and the later steps test for that. The work goes in three
 * passes: create and lay out, bind, connect. As the slots come last, nothing that binding does to
 * a control can reach them.
 */
#include "controls/TarsilPSUAltoLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "controls/TarsilPSUWidgetSettings.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "plot/PlotDataStream.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

void TarsilPSUAltoLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinAlto_Document* document, PlotDataStream* stream,
                                const TarsilPSUWidgetSettings* settings)
{
    // Stands in for missing settings and lives only as long as this call, so the pointer to it
    // must not be stored.
    const TarsilPSUWidgetSettings defaults;
    if (!settings)
        settings = &defaults;
    const bool showPolarity = settings->value(TarsilPSUWidgetSettings::ShowPolarity).toBool();
    const bool showMode = settings->value(TarsilPSUWidgetSettings::ShowMode).toBool();
    const int voltageLimit = settings->value(TarsilPSUWidgetSettings::VoltageLimit).toInt();
    const int currentLimit = settings->value(TarsilPSUWidgetSettings::CurrentLimit).toInt();

    QVBoxLayout* boxLayout = powerSupplyBox(panel);
    // Has no parent yet; either branch below puts it into the panel's layout, which takes it over.
    QFormLayout* mainForm = new QFormLayout;
    // Without the mode choice this stays the main form, so the DC rows stand in one column with
    // the polarity and the measured values.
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
        // Only the right half changes with the mode; mode, polarity and measured values stay
        // visible on the left.
        panel->m_pModePages = new QStackedWidget;
        row->addWidget(panel->m_pModePages, 1);
        QWidget* dcPage = new QWidget;
        dcForm->setContentsMargins(0, 0, 0, 0);
        dcPage->setLayout(dcForm);
        // The panel keeps the index of each page to switch by, so the order of the pages may
        // change without harm.
        panel->m_dcPageIndex = panel->m_pModePages->addWidget(dcPage);
        QWidget* sweepPage = new QWidget;
        sweepForm->setContentsMargins(0, 0, 0, 0);
        sweepPage->setLayout(sweepForm);
        panel->m_sweepPageIndex = panel->m_pModePages->addWidget(sweepPage);
        // Starts on the DC page; later changes are up to the panel, through the mode slot
        // connected below.
        panel->m_pModePages->setCurrentIndex(panel->m_dcPageIndex);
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
    // The sweep form exists exactly when the mode box does, so mode is not null inside this block.
    if (sweepForm) {
        // A widget can sit on one page only, so the sweep page has its own current limit box
        // beside the one on the DC page.
        sweepCurrentLimit = spinBox(10, currentLimit);
        sweepForm->addRow(tr("Current limit [uA]"), sweepCurrentLimit);
        startVoltage = spinBox(10, voltageLimit);
        sweepForm->addRow(tr("Start voltage [V]"), startVoltage);
        stopVoltage = spinBox(10, voltageLimit);
        sweepForm->addRow(tr("Stop voltage [V]"), stopVoltage);
        stepTime = new Combo;
        const char* const times[] = { "5 ms", "10 ms", "20 ms", "50 ms", "100 ms", "200 ms", "500 ms", "1 s", "2 s" };
        // Each time carries its index plus 3: "5 ms" has 3, "100 ms" has 7 and "2 s" has 11.
        // Adding or moving an entry shifts the values of those behind it, and the loop's bound
        // must match the array.
        for (int i = 0; i < 9; ++i)
            stepTime->addItem(QString::fromLatin1(times[i]), i + 3);
        sweepForm->addRow(tr("Step time increment"), stepTime);
        stepCount = spinBox(10, 5001);
        sweepForm->addRow(tr("Number of steps"), stepCount);
        // The stream may be null. It is given the mode and the controls that shape the sweep, but
        // not the current limits, the polarity or the target voltage.
        if (stream) {
            stream->addWidgetToDisable(mode);
            stream->addWidgetToDisable(startVoltage);
            stream->addWidgetToDisable(stopVoltage);
            stream->addWidgetToDisable(stepTime);
            stream->addWidgetToDisable(stepCount);
        }
    }

    LineEdit* measuredVoltage = new LineEdit;
    // Disabled because it only displays: it is bound to the supply state below and gets no slot.
    measuredVoltage->setEnabled(false);
    mainForm->addRow(tr("Measured voltage [V]"), measuredVoltage);
    LineEdit* measuredCurrent = new LineEdit;
    measuredCurrent->setEnabled(false);
    mainForm->addRow(tr("Measured current [uA]"), measuredCurrent);

    QHBoxLayout* switchRow = new QHBoxLayout;
    boxLayout->addLayout(switchRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    panel->m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    panel->m_pStatusLabel = new QLabel;
    switchRow->addWidget(panel->m_pStatusLabel);
    switchRow->addStretch(1);

    // With the polarity hidden, nothing here touches the Document's polarity.
    if (polarity)
        bind(polarity, document->getPolarity(), QuorinDriver_Alto_Polarity::Polarity);
    if (mode) {
        // Mode, voltages, step time and step count all belong to this one value set.
        QuorinDriver_Alto_Sampling& sampling = document->getSampling();
        bind(mode, sampling, QuorinDriver_Alto_Sampling::SampleModeId);
        bind(startVoltage, sampling, QuorinDriver_Alto_Sampling::StartVoltage);
        bind(stopVoltage, sampling, QuorinDriver_Alto_Sampling::StopVoltage);
        bind(stepTime, sampling, QuorinDriver_Alto_Sampling::SamplePeriod);
        bind(stepCount, sampling, QuorinDriver_Alto_Sampling::SampleCount);
    }
    bind(targetVoltage, document->getVoltage(), QuorinDriver_Alto_Voltage::Voltage);
    bind(dcCurrentLimit, document->getVoltage(), QuorinDriver_Alto_Voltage::CurrentLimit);
    // Both current limit boxes are bound to the same property, so the DC and sweep pages share one
    // limit.
    if (sweepCurrentLimit)
        bind(sweepCurrentLimit, document->getVoltage(), QuorinDriver_Alto_Voltage::CurrentLimit);
    bind(measuredVoltage, document->getSupplyState(), QuorinDriver_Alto_SupplyState::Voltage);
    bind(measuredCurrent, document->getSupplyState(), QuorinDriver_Alto_SupplyState::Current);

    // The slots are given by name and looked up at run time: a renamed slot still compiles, but
    // the connection fails with a warning. pressed() acts as the button goes down, not on its
    // release.
    QObject::connect(onOff, SIGNAL(pressed()), panel, SLOT(userChangedAltoOnOff()));
    // Polarity reports when editing has finished, unlike the other inputs, which report as they
    // are edited.
    if (polarity)
        polarity->connect(panel, SLOT(userChangedAltoPolarity()), UIIUserInput::EditingFinished);
    if (mode) {
        mode->connect(panel, SLOT(userChangedAltoMode()), UIIUserInput::Edited);
        // Of the sweep values bound to the sampling set, only the start voltage has a slot besides
        // the mode; the others have just their binding.
        startVoltage->connect(panel, SLOT(userChangedAltoStartVoltage()), UIIUserInput::Edited);
    }
    // Target voltage and both current limits share a slot, as they belong to the same value set.
    targetVoltage->connect(panel, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);
    dcCurrentLimit->connect(panel, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);
    if (sweepCurrentLimit)
        sweepCurrentLimit->connect(panel, SLOT(userChangedAltoVoltage()), UIIUserInput::Edited);
}
