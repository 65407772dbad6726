/*
 * Builds the Calma controls in two passes: first the form and the status line, then the bindings
 * and connections, so the inputs have their ranges before a Document value reaches them.
 */
#include "controls/TarsilPSUCalmaLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

void TarsilPSUCalmaLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinCalma_Document* document)
{
    QVBoxLayout* boxLayout = powerSupplyBox(panel);
    QFormLayout* form = new QFormLayout;
    boxLayout->addLayout(form);
    SpinBox* coarse = spinBox(0, 52000);
    form->addRow(tr("Coarse voltage [mV]"), coarse);
    // One decimal reaches the 0.1 uV step.
    DoubleSpinBox* fine = doubleSpinBox(-2500, 2500, 0.1, 1);
    form->addRow(tr("Fine voltage [uV]"), fine);

    QHBoxLayout* statusRow = new QHBoxLayout;
    boxLayout->addLayout(statusRow);
    panel->m_pStatusLabel = new QLabel;
    statusRow->addWidget(panel->m_pStatusLabel);
    statusRow->addStretch(1);

    bind(coarse, document->getVoltage(), QuorinDriver_Calma_Voltage::CoarseVoltage);
    bind(fine, document->getVoltage(), QuorinDriver_Calma_Voltage::FineVoltage);
    // Both inputs share one slot, which sends the whole set point: an edit of either one sends
    // coarse and fine voltage together.
    coarse->connect(panel, SLOT(userChangedCalmaVoltage()), UIIUserInput::Edited);
    fine->connect(panel, SLOT(userChangedCalmaVoltage()), UIIUserInput::Edited);
}
