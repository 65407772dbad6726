#pragma once

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QByteArray>

class Tarsil_QuorinGeneric_Document;

// The request dispatcher of the Generic supplies (families 4 and 6): posts Generic operations
// under the connected model's command codes, decodes polarity, calibration-block and
// supply-state replies into the Document (the state with the block of the current polarity)
// and switches the output off when the program closes. The family does not stream: the run
// operations are never called.
class Tarsil_QuorinGeneric_RequestDispatcher : public TarsilRequestDispatcherBase
{
public:
    Tarsil_QuorinGeneric_RequestDispatcher();
    ~Tarsil_QuorinGeneric_RequestDispatcher() override;

    void setDocument(Tarsil_QuorinGeneric_Document* document) { m_pDocument = document; }
    Tarsil_QuorinGeneric_Document* document() const { return m_pDocument; }

    // Builds the Generic request of the operation type for the connected model and sends it.
    // When posted is given, it receives the request if the request went to the driver, and
    // stays empty when it could not be posted (no instrument, a failed post, or a duplicate
    // of a request the owner still waits for); its reply is then announced by requestAnswered
    // with the request's id, after it has been decoded into the Document.
    DeviceResult sendOperation(int type, const QByteArray& payload = QByteArray(),
                               const void* owner = nullptr, DeviceICommRequestPtr* posted = nullptr);

    // Not for this family (reported as a programming error).
    void start() override;
    void requestStop() override;
    void finished() override;

    // Output off, with closeOwner() as owner; returns at once.
    void prepareForClose();

protected:
    void customEvent(QEvent* event) override;

private:
    Tarsil_QuorinGeneric_Document* m_pDocument;
};
