#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinCalma_Document;

// The request dispatcher of the Calma supply (family 8): posts its commands, decodes the
// supply-state reply into the Document and sets the output to 0 V when the program closes.
// The Calma does not stream: the run operations are never called.
class Tarsil_QuorinCalma_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command { SetVoltage = 0x20, GetVoltage = 0x40, GetSupplyState = 0x41 };

    Tarsil_QuorinCalma_RequestDispatcher();
    ~Tarsil_QuorinCalma_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinCalma_Document* document) { m_pDocument = document; }
    Tarsil_QuorinCalma_Document* document() const { return m_pDocument; }

    DeviceResult sendCommand(int command, const QByteArray& payload = QByteArray(),
                             const void* owner = nullptr);

    // Not for this family (reported as a programming error).
    void start() override;
    void requestStop() override;
    void finished() override;

    // A 0 V set point (the Document's set point stays), with closeOwner() as owner; returns at
    // once.
    void prepareForClose();

protected:
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinCalma_Document* m_pDocument;
};
