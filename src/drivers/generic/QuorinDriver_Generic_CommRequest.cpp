/*
 * Builds a Generic supply request from an operation number and a model. A table keyed by product
 * code and variant supplies the command byte, while the reply length follows from the operation
 * alone. Both are looked up once, during construction, and the operation number is kept so that
 * the request can still be identified afterwards.
 */
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"

#include "drivers/DriverFields.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"

#include <QHash>
#include <QMap>
#include <QPair>

namespace {

typedef QPair<int, int> ModelKey;

// The table is built on the first call and shared by later ones; callers get a reference to it,
// not a copy.
const QHash<ModelKey, QMap<int, char> >& commandTable()
{
    typedef QuorinDriver_Generic_CommRequest R;
    // The same byte can mean different operations: 0x22 is OutputOn for (19,1) but
    // SetPositiveUserData for (25,1). A byte is therefore meaningful only together with its model.
    static const QHash<ModelKey, QMap<int, char> > table = {
        { ModelKey(19, 1),
          { { R::SetVoltage, 0x20 },
            { R::SetUserData, 0x21 },
            { R::OutputOn, 0x22 },
            { R::OutputOff, 0x23 },
            { R::GetVoltage, 0x40 },
            { R::GetUserData, 0x41 },
            { R::GetSupplyState, 0x42 } } },
        { ModelKey(25, 1),
          { { R::SetVoltage, 0x20 },
            { R::SetPolarity, 0x21 },
            { R::SetPositiveUserData, 0x22 },
            { R::SetNegativeUserData, 0x23 },
            { R::OutputOn, 0x24 },
            { R::OutputOff, 0x25 },
            { R::GetVoltage, 0x40 },
            { R::GetPolarity, 0x41 },
            { R::GetPositiveUserData, 0x42 },
            { R::GetNegativeUserData, 0x43 },
            { R::GetSupplyState, 0x44 } } },
    };
    return table;
}

} // namespace

// The base needs the command byte before any member exists, which works because commandFor is
// static. The quint8 cast keeps the byte from being sign-extended where char is signed.
QuorinDriver_Generic_CommRequest::QuorinDriver_Generic_CommRequest(int type, const DeviceProductId& model)
    : QuorinDriverCommRequestBase(quint8(commandFor(type, model)))
    , m_type(type)
    , m_expectedReturnDataCount(expectedReturnDataCountFor(type))
{
}

QuorinDriver_Generic_CommRequest::~QuorinDriver_Generic_CommRequest() = default;

bool QuorinDriver_Generic_CommRequest::isType(int type) const
{
    // Compares operation numbers because command bytes are ambiguous between models.
    return type == m_type;
}

int QuorinDriver_Generic_CommRequest::getExpectedReturnDataCount() const
{
    return m_expectedReturnDataCount;
}

QString QuorinDriver_Generic_CommRequest::modelStatusText(unsigned char status) const
{
    return QuorinDriver_Alto_CommRequest::supplyStatusText(status);
}

char QuorinDriver_Generic_CommRequest::commandFor(int type, const DeviceProductId& model)
{
    const QHash<ModelKey, QMap<int, char> >& table = commandTable();
    const auto modelEntry = table.constFind(ModelKey(model.productCode, model.variant));
    if (modelEntry != table.constEnd()) {
        const auto command = modelEntry->constFind(type);
        if (command != modelEntry->constEnd())
            return command.value();
    }
    // Reached for an unknown model and for an operation the model lacks, such as SetPolarity on
    // (19,1). No table entry uses the 0 returned below.
    DriverFields::consistencyCheckFailed("0", "QuorinDriver_Generic_CommRequest::commandFor");
    return 0;
}

int QuorinDriver_Generic_CommRequest::expectedReturnDataCountFor(int type)
{
    switch (type) {
    case SetVoltage:
    case SetPolarity:
    case SetUserData:
    case SetPositiveUserData:
    case SetNegativeUserData:
    case OutputOn:
    case OutputOff:
        return 0;
    case GetVoltage:
        return 15;
    case GetPolarity:
        return 1;
    case GetUserData:
    case GetPositiveUserData:
    case GetNegativeUserData:
        return 20;
    // Must equal QuorinDriver_Generic_SupplyState::ReplySize, which the decoder checks.
    case GetSupplyState:
        return 8;
    default:
        return unknownCommand("QuorinDriver_Generic_CommRequest::expectedReturnDataCountFor");
    }
}
