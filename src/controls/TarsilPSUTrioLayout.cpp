/*
 * Lays out one grid row per Trio output and a row for the HV bus below, then binds and connects
 * everything in separate loops. The firmware's major version decides between two forms of a row: a
 * plain voltage input that sends on edit, or a waveform set with an Update button that sends on
 * press. The loops find controls by their position in the lists, so the order in which rows and
 * buttons are appended is part of the contract with the panel's slots.
 */
#include "controls/TarsilPSUTrioLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>

void TarsilPSUTrioLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinTrio_Document* document)
{
    QVBoxLayout* boxLayout = powerSupplyBox(panel);
    QGridLayout* grid = new QGridLayout;
    boxLayout->addLayout(grid);

    // Without a dispatcher the version counts as 0, which gives the plain rows. Major 2 adds
    // waveforms up to 50 Hz, and major 3 raises the limit to 500 Hz.
    const int major = panel->m_pRequestDispatcher ? panel->m_pRequestDispatcher->getFirmwareVersion().major : 0;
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
        // The column is counted along because the waveform controls shift what follows: the output
        // switch lands in column 8 with them and in column 2 without them.
        int column = 0;
        QLabel* label = new QLabel(tr("Output %1 [V]").arg(n));
        grid->addWidget(label, row, column++);
        DoubleSpinBox* output = doubleSpinBox(0, 125, 0.1, 1);
        label->setBuddy(output);
        grid->addWidget(output, row, column++);
        outputInputs << output;
        if (waveforms) {
            Combo* waveform = new Combo;
            // Code 0 is the one without a shape; the rules below turn amplitude and frequency off
            // for it and on for 1, 2 and 3.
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
            panel->m_updateButtons.append(update);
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
        // Appended in row order, so outputs 1 to 3 take entries 0 to 2 of the list.
        panel->m_onOffButtons.append(onOff);
        grid->addWidget(onOff, row, column++);
        grid->addWidget(new QLabel(tr("Bus %1 [V]").arg(n)), row, column++);
        LineEdit* bus = new LineEdit;
        bus->setEnabled(false);
        grid->addWidget(bus, row, column++);
        busFields << bus;
    }
    grid->setColumnStretch(1, 1);
    if (waveforms) {
        // Columns 4 and 6 hold amplitude and frequency in the long rows. In a plain row column 4
        // is the bus field, which is not meant to grow.
        grid->setColumnStretch(4, 1);
        grid->setColumnStretch(6, 1);
    }

    QHBoxLayout* busRow = new QHBoxLayout;
    boxLayout->addLayout(busRow);
    busRow->addWidget(new QLabel(tr("Voltage range")));
    // No slot is connected to this choice. It only changes the Document, and the supply gets it as
    // the payload of the next command that turns the HV bus on.
    Combo* range = new Combo;
    range->addItem(tr("75 V"), 0);
    range->addItem(tr("100 V"), 1);
    busRow->addWidget(range);
    QPushButton* busSwitch = switchButton(tr("Turn HV bus on"));
    // The bus switch has to follow the three output switches: entry 3 is what stateChanged()
    // updates as the bus and what the mapper below numbers 4.
    panel->m_onOffButtons.append(busSwitch);
    busRow->addWidget(busSwitch);
    panel->m_pStatusLabel = new QLabel;
    busRow->addWidget(panel->m_pStatusLabel);
    busRow->addStretch(1);

    bind(range, document->getHVBus(), QuorinDriver_Trio_HVBus::VoltageRange);
    for (int i = 0; i < 3; ++i)
        bind(outputInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Voltage);
    // Without waveform controls these three lists are empty and their loops bind nothing.
    for (int i = 0; i < waveformInputs.size(); ++i)
        bind(waveformInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Waveform);
    for (int i = 0; i < amplitudeInputs.size(); ++i)
        bind(amplitudeInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Amplitude);
    for (int i = 0; i < frequencyInputs.size(); ++i)
        bind(frequencyInputs[i], *voltages[i], QuorinDriver_Trio_Voltage::Frequency);
    for (int i = 0; i < 3; ++i)
        bind(busFields[i], document->getSupplyState(), busIds[i]);

    // The mapper turns a press into the number userChangedTrioOnOff() expects: entry 0 sends 1 for
    // output 1, entry 3 sends 4 for the HV bus. This must run after the last switch is appended,
    // or that switch stays dead.
    for (int i = 0; i < panel->m_onOffButtons.size(); ++i) {
        QObject::connect(panel->m_onOffButtons[i], SIGNAL(pressed()), &panel->m_onOffMapper, SLOT(map()));
        panel->m_onOffMapper.setMapping(panel->m_onOffButtons[i], i + 1);
    }
    QObject::connect(&panel->m_onOffMapper, SIGNAL(mapped(int)), panel, SLOT(userChangedTrioOnOff(int)));

    for (int i = 0; i < 3; ++i) {
        // With waveforms an edit stays in the Document until Update is pressed, so voltage, shape,
        // amplitude and frequency go out as one set point.
        if (waveforms)
            QObject::connect(panel->m_updateButtons[i], SIGNAL(pressed()), panel, outputSlots[i]);
        else
            outputInputs[i]->connect(panel, outputSlots[i], UIIUserInput::Edited);
    }
}
