#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinAlto_Document;

// The request dispatcher of the Alto and Basso supplies (family 3): posts the family's
// commands, decodes every reply into the Document whoever sent the request, runs an
// acquisition for the data stream (pre-start actions, start command 0x22 with the sampling
// block, post-start actions; 0x29 to stop; post-stop actions at the end) and switches the
// output off when the program closes.
class Tarsil_QuorinAlto_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    Tarsil_QuorinAlto_RequestDispatcher();
    ~Tarsil_QuorinAlto_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinAlto_Document* document) { m_pDocument = document; }
    Tarsil_QuorinAlto_Document* document() const { return m_pDocument; }

    // Builds the family request of the command with the payload and sends it (sendRequest).
    DeviceResult sendCommand(int command, const QByteArray& payload = QByteArray(),
                             const void* owner = nullptr);

    void start() override;
    void requestStop() override;
    void finished() override;

    // Output off, with closeOwner() as owner; returns at once.
    void prepareForClose();

protected:
    // The measurement's stop (0x29).
    boost::shared_ptr<DeviceDefaultCommRequest> stopRequest() const override;
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinAlto_Document* m_pDocument;
};
