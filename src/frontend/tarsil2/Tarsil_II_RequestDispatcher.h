#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_II_Document;

// The request dispatcher of Tarsil II: sends the family's commands, decodes every read reply
// into the Document and runs the family's runs for the data stream. A run starts with the
// trigger levels (0x27) followed by the start command of the Document's mode.
class Tarsil_II_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        StartSampling = 0x20,
        StartStopwatch = 0x21,
        WritePWMFrequency = 0x22,
        WritePWM1 = 0x23,
        WritePWM2 = 0x24,
        WriteDAC1 = 0x25,
        WriteDAC2 = 0x26,
        WriteTriggerLevel = 0x27,
        WriteDACCalibration = 0x28,
        WriteUserData = 0x29,
        UpdatePWM = 0x2a, // follows changes of the PWM outputs
        ClearCounter = 0x2b,
        Stop = 0x2c,
        ReadSampling = 0x40,
        ReadStopwatch = 0x41,
        ReadPWMFrequency = 0x42,
        ReadPWM1 = 0x43,
        ReadPWM2 = 0x44,
        ReadDAC1 = 0x45,
        ReadDAC2 = 0x46,
        ReadTriggerLevel = 0x47,
        ReadUserData = 0x48,
        ReadDACCalibration = 0x49
    };

    Tarsil_II_RequestDispatcher();
    ~Tarsil_II_RequestDispatcher() override;

    void setDocument(Tarsil_II_Document* document);
    Tarsil_II_Document* document() const { return m_pDocument; }

    // Builds a Tarsil II request with the command and payload and sends it.
    DeviceResult send(int command, const QByteArray& payload, const void* owner);

    // Pre-start actions; the trigger levels and the start command of the Document's mode, both
    // with the dispatcher as owner; post-start actions.
    void start() override;
    // Posts the stop command (stopRequest) without owner.
    void requestStop() override;
    // Post-stop actions.
    void finished() override;

    // The close step while a Tarsil II's run is going (nothing is sent otherwise): the stop,
    // owner closeOwner(); returns at once, and the close waits for its answer.
    void prepareForClose();

protected:
    // The stop command (0x2c).
    boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const override;
    void customEvent(QEvent* event) override;

private:
    Tarsil_II_Document* m_pDocument;
};
