#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_I_Document;

// The request dispatcher of Tarsil I: sends the family's commands, decodes every read reply
// into the Document and runs the family's runs for the data stream.
//
// Commands: 0x20 start sampling (Sampling block), 0x21 start stopwatch (Stopwatch block),
// 0x22 clear counters, 0x23 write PWM, 0x24 write DAC, 0x25 write UserData, 0x26 stop;
// reads 0x40 Sampling, 0x41 Stopwatch, 0x42 PWM, 0x43 DAC, 0x44 UserData.
class Tarsil_I_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        StartSampling = 0x20,
        StartStopwatch = 0x21,
        ClearCounter = 0x22,
        WritePWM = 0x23,
        WriteDAC = 0x24,
        WriteUserData = 0x25,
        Stop = 0x26,
        ReadSampling = 0x40,
        ReadStopwatch = 0x41,
        ReadPWM = 0x42,
        ReadDAC = 0x43,
        ReadUserData = 0x44
    };

    Tarsil_I_RequestDispatcher();
    ~Tarsil_I_RequestDispatcher() override;

    void setDocument(Tarsil_I_Document* document);
    Tarsil_I_Document* document() const { return m_pDocument; }

    // Builds a Tarsil I request with the command and payload and sends it.
    DeviceResult send(int command, const QByteArray& payload, const void* owner);

    // Pre-start actions, the start command of the Document's mode (the dispatcher as owner),
    // post-start actions.
    void start() override;
    // Posts the stop command (stopRequest) without owner.
    void requestStop() override;
    // Post-stop actions.
    void finished() override;

    // The close step while a Tarsil I's run is going (the instrument needs no safe state
    // otherwise): the stop, owner closeOwner(); returns at once, and the close waits for its
    // answer.
    void prepareForClose();

protected:
    // The stop command (0x26).
    boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const override;
    void customEvent(QEvent* event) override;

private:
    Tarsil_I_Document* m_pDocument;
};
