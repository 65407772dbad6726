/*
 * Turns the model held by the Document into the Generic panel's controls. The model decides the
 * input limits and whether polarity is a choice or a read-only text. Inputs get their ranges
 * first, are then bound to the set point, and are connected last. The five set-point inputs end in
 * one slot, while the polarity choice and the output switch have slots of their own.
 */
#include "controls/TarsilPSUGenericLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

void TarsilPSUGenericLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinGeneric_Document* document)
{
    const QuorinDriver_Generic_Model model = document->getModel();
    // The model's two ranges carry each other's names: the one it calls its current range is
    // the output voltage in volts, the one it calls its voltage range the current in microamperes.
    const QuorinDriver_Generic_Model::Range voltageRange = model.currentRange();
    const QuorinDriver_Generic_Model::Range currentRange = model.voltageRange();
    // A range the model marks as invalid becomes 0 to 0, which pins the input at 0. A valid limit
    // loses its fraction because the spin boxes count whole units: 12.7 becomes 12 and -12.7
    // becomes -12.
    auto bound = [](const QuorinDriver_Generic_Model::Range& range, double value) {
        return range.valid ? int(value) : 0;
    };

    QVBoxLayout* boxLayout = powerSupplyBox(panel);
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
    // Exactly one of these two is created. The null one later tells which binding to make and
    // whether there is a polarity edit to connect.
    Combo* polarity = nullptr;
    LineEdit* polarityText = nullptr;
    if (model.hasPolarity()) {
        polarity = new Combo;
        // The codes must agree with userChangedGenericVoltage(), which takes a polarity other than
        // 0 as negative when it picks the calibration.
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
    // The panel finds its switch by position: switchState(0) and updateMainButton() read entry 0,
    // so this has to be the first button in the list.
    panel->m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    panel->m_pStatusLabel = new QLabel;
    switchRow->addWidget(panel->m_pStatusLabel);
    switchRow->addStretch(1);

    // The inputs work on the set point that is sent, the read-only fields on the supply state;
    // mixing them up would let a measured value stand in for a requested one.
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

    QObject::connect(onOff, SIGNAL(pressed()), panel, SLOT(userChangedGenericOnOff()));
    voltage->connect(panel, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    current->connect(panel, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    controlMode->connect(panel, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    openLoopDac->connect(panel, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    // The limit is part of every set point; sending it at once spares the user a second edit
    // elsewhere before the supply sees it.
    closedLoopLimit->connect(panel, SLOT(userChangedGenericVoltage()), UIIUserInput::Edited);
    if (polarity)
        polarity->connect(panel, SLOT(userChangedGenericPolarity()), UIIUserInput::Edited);
}
