#include "app/TarsilContext.h"

int TarsilContext::familyOf(const DeviceProductId& id)
{
    if (id.variant != 1)
        return NoFamily;
    switch (id.productCode) {
    case 4: return TarsilI;
    case 8: return TarsilII;
    case 15: return QuorinAlto;
    case 19: return QuorinGeneric;
    case 17: return QuorinTrio;
    case 25: return QuorinGeneric2;
    case 28: return TarsilMod;
    case 40: return QuorinCalma;
    case 39: return QuorinWavo;
    case 46: return QuorinOndo;
    default: return NoFamily;
    }
}

QString TarsilContext::familyName(int family)
{
    switch (family) {
    case TarsilI: return QStringLiteral("Tarsil I");
    case TarsilII: return QStringLiteral("Tarsil II");
    case QuorinAlto: return QStringLiteral("Quorin Alto");
    case QuorinGeneric:
    case QuorinGeneric2: return QStringLiteral("Quorin Generic");
    case QuorinTrio: return QStringLiteral("Quorin Trio");
    case TarsilMod: return QStringLiteral("Tarsil Mod");
    case QuorinCalma: return QStringLiteral("Quorin Calma");
    case QuorinWavo: return QStringLiteral("Quorin Wavo");
    case QuorinOndo: return QStringLiteral("Quorin Ondo");
    default: return QString();
    }
}
