/*
 * Holds the supply's values and posts the reads that fill them. The read methods only send
 * requests with this object as owner; the replies are written into the members later, by the
 * dispatcher through the getters. The model decides whether one calibration block or a pair chosen
 * by polarity is in use, so setModel has to come before the reads and before activeUserData.
 */
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"

#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"

typedef QuorinDriver_Generic_CommRequest Request;

Tarsil_QuorinGeneric_Document::Tarsil_QuorinGeneric_Document() : QObject(nullptr) {}

Tarsil_QuorinGeneric_Document::~Tarsil_QuorinGeneric_Document() {}

void Tarsil_QuorinGeneric_Document::setModel(const DeviceProductId& id)
{
    // All three blocks are rebuilt, whichever the model uses; polarity, set point and supply state
    // are left alone.
    m_model = QuorinDriver_Generic_Model(id);
    m_userData = QuorinDriver_Generic_UserData(id);
    m_positiveUserData = QuorinDriver_Generic_UserData(id);
    m_negativeUserData = QuorinDriver_Generic_UserData(id);
}

QuorinDriver_Generic_UserData& Tarsil_QuorinGeneric_Document::activeUserData()
{
    if (!m_model.hasPolarity())
        return m_userData;
    // Polarity 0 selects the positive block and any other number the negative one. A value that
    // does not convert to a number counts as 0.
    return m_polarity.value(QuorinDriver_Generic_Polarity::Polarity).toInt() == 0
               ? m_positiveUserData
               : m_negativeUserData;
}

void Tarsil_QuorinGeneric_Document::readAllFromDevice(
    const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    const bool polarity = m_model.hasPolarity();
    if (polarity) {
        // The blocks are asked for ahead of the supply state, because decoding that state needs a
        // block.
        dispatcher->sendOperation(Request::GetPositiveUserData, QByteArray(), this);
        dispatcher->sendOperation(Request::GetNegativeUserData, QByteArray(), this);
    } else {
        dispatcher->sendOperation(Request::GetUserData, QByteArray(), this);
    }
    dispatcher->sendOperation(Request::GetSupplyState, QByteArray(), this);
    if (polarity)
        dispatcher->sendOperation(Request::GetPolarity, QByteArray(), this);
}

void Tarsil_QuorinGeneric_Document::readCalibrationFromDevice(
    const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    // The same choice of blocks as in readAllFromDevice, but without the supply state.
    if (m_model.hasPolarity()) {
        dispatcher->sendOperation(Request::GetPositiveUserData, QByteArray(), this);
        dispatcher->sendOperation(Request::GetNegativeUserData, QByteArray(), this);
        dispatcher->sendOperation(Request::GetPolarity, QByteArray(), this);
    } else {
        dispatcher->sendOperation(Request::GetUserData, QByteArray(), this);
    }
}

void Tarsil_QuorinGeneric_Document::applyToDevice(
    const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher)
{
    // Sent without payload and without owner; a null dispatcher makes this a no-op, as in the two
    // reads.
    if (dispatcher)
        dispatcher->sendOperation(Request::OutputOff);
}

void Tarsil_QuorinGeneric_Document::forgetReadValues(TarsilReads)
{
    // The model itself is kept, so the fresh blocks carry its defaults. The members are assigned
    // in place, so references handed out by the getters stay valid and show the new values.
    const DeviceProductId model = m_model.productId();
    m_userData = QuorinDriver_Generic_UserData(model);
    m_positiveUserData = QuorinDriver_Generic_UserData(model);
    m_negativeUserData = QuorinDriver_Generic_UserData(model);
    m_polarity = QuorinDriver_Generic_Polarity();
    m_supplyState = QuorinDriver_Generic_SupplyState::notRead();
}
