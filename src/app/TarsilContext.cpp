/*
 * Turns an instrument's identity into its family number through TarsilFamilies' table.
 */
#include "app/TarsilContext.h"

#include "app/TarsilFamilies.h"

int TarsilContext::familyOf(const DeviceProductId& id)
{
    return TarsilFamilies::of(id);
}
