#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinTrio_Document;

// The request dispatcher of the Trio supply (family 5): posts the Trio's commands, decodes
// every reply into the Document, runs a measurement for the data stream (pre-start actions,
// ranges 0x24 and start 0x29 with the run parameters, post-start actions; 0x33 to stop;
// post-stop actions at the end) and puts the supply into its safe state when the program
// closes (outputs and bus off).
class Tarsil_QuorinTrio_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        SetVoltage1 = 0x21,
        SetVoltage2 = 0x22,
        SetVoltage3 = 0x23,
        SetSampling = 0x24,
        SetPWMFrequency = 0x25,
        SetPWM1 = 0x26,
        SetPWM2 = 0x27,
        StartMeasurement = 0x29,
        Output1Off = 0x2d,
        Output2Off = 0x2e,
        Output3Off = 0x2f,
        UpdatePWM = 0x30,
        HVBusOff = 0x32,
        StopMeasurement = 0x33,
        GetVoltage1 = 0x41,
        GetVoltage2 = 0x42,
        GetVoltage3 = 0x43,
        GetSampling = 0x44,
        GetPWMFrequency = 0x45,
        GetPWM1 = 0x46,
        GetPWM2 = 0x47,
        GetUserData = 0x48,
        GetSupplyState = 0x49,
        GetRunMeasurement = 0x4a
    };

    Tarsil_QuorinTrio_RequestDispatcher();
    ~Tarsil_QuorinTrio_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinTrio_Document* document) { m_pDocument = document; }
    Tarsil_QuorinTrio_Document* document() const { return m_pDocument; }

    // Builds the family request of the command with the payload and sends it (sendRequest).
    DeviceResult sendCommand(int command, const QByteArray& payload = QByteArray(),
                             const void* owner = nullptr);

    void start() override;
    void requestStop() override;
    void finished() override;

    // Outputs 1 to 3 off, bus off, with closeOwner() as owner; returns at once.
    void prepareForClose();

protected:
    // The measurement's stop (0x33).
    boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const override;
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinTrio_Document* m_pDocument;
};
