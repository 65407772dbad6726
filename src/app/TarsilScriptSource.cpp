#include "app/TarsilScriptSource.h"

#include "app/TarsilContext.h"

TarsilScriptSource TarsilScriptSource::of(TarsilContext* context)
{
    TarsilScriptSource source;
    source.deviceType = context->deviceType;
    source.tarsilI = &context->tarsilI.document;
    source.tarsilII = &context->tarsilII.document;
    source.alto = &context->quorinAlto.document;
    source.generic = &context->quorinGeneric.document;
    source.trio = &context->quorinTrio.document;
    source.calma = &context->quorinCalma.document;
    source.ondo = &context->quorinOndo.document;
    source.wavo = &context->quorinWavo.document;
    source.productId = context->connectionState.productId();
    source.firmwareVersion = context->connectionState.firmwareVersion();
    return source;
}
