/*
 * Turns the one-byte extension reply into a type code and its matching display name, kept together
 * as two properties.
 */
#include "drivers/mod/Tarsil_Mod_DriverExtension.h"

#include "drivers/DriverFields.h"

Tarsil_Mod_DriverExtension::Tarsil_Mod_DriverExtension()
{
    setDefaults();
}

Tarsil_Mod_DriverExtension Tarsil_Mod_DriverExtension::notRead()
{
    Tarsil_Mod_DriverExtension extension;
    typedef Properties<Tarsil_Mod_DriverExtensionTraits> Values;
    // The constructor has already stored the defaults; assigning an empty set to the base part
    // removes them, so the object differs from one that reports type 0, "No extension".
    extension.Values::operator=(Values());
    return extension;
}

void Tarsil_Mod_DriverExtension::setDefaults()
{
    setValue(Type, 0);
    setValue(Name, QStringLiteral("No extension"));
}

Tarsil_Mod_DriverExtension::Tarsil_Mod_DriverExtension(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 1")) {
        setDefaults();
        return;
    }
    // Read as unsigned, so 0xFF gives 255 and "Unknown extension" rather than a negative type.
    const unsigned type = quint8(data.at(0));
    setValue(Type, int(type));
    setValue(Name, extensionName(type));
}

QString Tarsil_Mod_DriverExtension::extensionName(unsigned type)
{
    switch (type) {
    case 0:
        return QStringLiteral("No extension");
    case 3:
        return QStringLiteral("Resistors");
    case 5:
        return QStringLiteral("RC charge/discharge");
    case 7:
        return QStringLiteral("Wheatstone bridge");
    default:
        return QStringLiteral("Unknown extension");
    }
}
