/*
 * Builds the Ondo panel from the shared waveform form, one output switch and a status label below
 * it.
 */
#include "controls/TarsilPSUOndoLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

void TarsilPSUOndoLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinOndo_Document* document)
{
    QVBoxLayout* boxLayout = powerSupplyBox(panel);
    // The codes belong to this model: triangle is 2 and sawtooth 1, the reverse of the Trio's, so
    // the lists can't be exchanged between layouts.
    addWaveformForm(boxLayout, document->getVoltage(),
                    { { tr("DC"), 0 }, { tr("Triangle"), 2 }, { tr("Sawtooth"), 1 } }, 0, 50, 25, panel,
                    SLOT(userChangedOndoVoltage()));

    QHBoxLayout* switchRow = new QHBoxLayout;
    boxLayout->addLayout(switchRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    panel->m_onOffButtons.append(onOff);
    switchRow->addWidget(onOff);
    switchRow->addStretch(1);

    QObject::connect(onOff, SIGNAL(pressed()), panel, SLOT(userChangedOndoOnOff()));
    panel->m_pStatusLabel = new QLabel;
    boxLayout->addWidget(panel->m_pStatusLabel);
}
