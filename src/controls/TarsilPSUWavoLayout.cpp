/*
 * Builds the Wavo panel from the shared waveform form, a row of buttons and a status label.
 */
#include "controls/TarsilPSUWavoLayout.h"

#include "controls/TarsilPSUWidget.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

void TarsilPSUWavoLayout::build(TarsilPSUWidget* panel, Tarsil_QuorinWavo_Document* document)
{
    QVBoxLayout* boxLayout = powerSupplyBox(panel);
    // The offset may be negative, from -40 to 40 V, while the amplitude runs from 0 to 40 V.
    addWaveformForm(boxLayout, document->getVoltage(), { { tr("DC"), 0 }, { tr("Triangle"), 1 } }, -40, 40, 40, panel,
                    SLOT(userChangedWavoVoltage()));

    QHBoxLayout* buttonRow = new QHBoxLayout;
    boxLayout->addLayout(buttonRow);
    QPushButton* onOff = switchButton(tr("Turn on"));
    // Only the output switch joins the list; the calibration buttons carry no supply state and
    // stay out of it.
    panel->m_onOffButtons.append(onOff);
    buttonRow->addWidget(onOff);
    QPushButton* zeroCal = new QPushButton(tr("ZeroCal"));
    buttonRow->addWidget(zeroCal);
    QPushButton* loadCal = new QPushButton(tr("LoadCal"));
    buttonRow->addWidget(loadCal);
    panel->m_pStatusLabel = new QLabel;
    // The label gets a row of its own because its text has several lines.
    boxLayout->addWidget(panel->m_pStatusLabel);

    QObject::connect(onOff, SIGNAL(pressed()), panel, SLOT(userChangedWavoOnOff()));
    QObject::connect(zeroCal, SIGNAL(pressed()), panel, SLOT(userRequestedZeroCalibration()));
    QObject::connect(loadCal, SIGNAL(pressed()), panel, SLOT(userRequestedLoadCalibration()));
}
