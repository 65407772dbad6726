#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinWavo_Document;

// The request dispatcher of the Wavo supply (family 9): posts the Wavo's commands, decodes the
// supply-state and current-calibration replies into the Document, starts a streamed
// measurement of the Document's sample count (0x21, with the dispatcher as owner) and switches
// the output off when the program closes. A Wavo measurement ends by itself after its sample
// count: there is no stop command and no action list.
class Tarsil_QuorinWavo_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        SetVoltage = 0x20,
        StartMeasurement = 0x21,
        OutputOn = 0x22,
        OutputOff = 0x23,
        ZeroCalibration = 0x24,
        LoadCalibration = 0x25,
        GetVoltage = 0x40,
        GetSupplyState = 0x41,
        GetCurrentCalibration = 0x42
    };

    Tarsil_QuorinWavo_RequestDispatcher();
    ~Tarsil_QuorinWavo_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinWavo_Document* document) { m_pDocument = document; }
    Tarsil_QuorinWavo_Document* document() const { return m_pDocument; }

    DeviceResult sendCommand(int command, const QByteArray& payload = QByteArray(),
                             const void* owner = nullptr);

    void start() override;
    void requestStop() override;
    void finished() override;

    // Output off, with closeOwner() as owner; returns at once.
    void prepareForClose();

protected:
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinWavo_Document* m_pDocument;
};
