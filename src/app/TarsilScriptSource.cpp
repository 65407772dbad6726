/*
 * Forwards to TarsilFamilies; the context is dereferenced, so it must not be null.
 */
#include "app/TarsilScriptSource.h"

#include "app/TarsilFamilies.h"

TarsilScriptSource TarsilScriptSource::of(TarsilContext* context)
{
    return TarsilFamilies::scriptSource(*context);
}
