#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_Mod_Document;

// The request dispatcher of Tarsil Mod: posts the Mod commands, decodes the two read replies
// into the Document and starts and stops the instrument's continuous stream for the data
// stream. A Mod runs no script actions.
class Tarsil_Mod_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        StartStream = 0x20,  // payload: the 4-byte sampling block
        StopStream = 0x21,
        SupplyOn = 0x22,     // the extension board's battery
        SupplyOff = 0x23,
        ReadSampling = 0x40, // 4-byte reply
        ReadExtension = 0x41 // 1-byte reply: the board type code
    };

    Tarsil_Mod_RequestDispatcher();
    ~Tarsil_Mod_RequestDispatcher() override;

    void setDocument(Tarsil_Mod_Document* document);
    Tarsil_Mod_Document* document() const { return m_pDocument; }

    // Builds a Mod request with the command and payload and sends it.
    DeviceResult send(int command, const QByteArray& payload, const void* owner);

    // The start command with the Document's sampling block, the dispatcher as owner.
    void start() override;
    // The stop command, without owner: every call posts one.
    void requestStop() override;
    // Nothing: a Mod has no post-stop actions.
    void finished() override;

    // The close step while a Mod is connected: asks the stream to stop (0x21, owner
    // closeOwner()) and returns at once; the close waits for its answer.
    void prepareForClose();

protected:
    // The stop command (0x21).
    boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const override;
    void customEvent(QEvent* event) override;

private:
    Tarsil_Mod_Document* m_pDocument;
};
