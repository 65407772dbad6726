#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinOndo_Document;

// The request dispatcher of the Ondo supply (family 10): posts its commands, decodes the
// supply-state reply into the Document and switches the output off when the program closes.
// The Ondo does not stream: the run operations are never called.
class Tarsil_QuorinOndo_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    enum Command {
        SetVoltage = 0x20,
        OutputOn = 0x21,
        OutputOff = 0x22,
        GetVoltage = 0x40,
        GetSupplyState = 0x41
    };

    Tarsil_QuorinOndo_RequestDispatcher();
    ~Tarsil_QuorinOndo_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinOndo_Document* document) { m_pDocument = document; }
    Tarsil_QuorinOndo_Document* document() const { return m_pDocument; }

    DeviceResult sendCommand(int command, const QByteArray& payload = QByteArray(),
                             const void* owner = nullptr);

    // Not for this family (reported as a programming error).
    void start() override;
    void requestStop() override;
    void finished() override;

    // Output off, with closeOwner() as owner; returns at once.
    void prepareForClose();

protected:
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinOndo_Document* m_pDocument;
};
