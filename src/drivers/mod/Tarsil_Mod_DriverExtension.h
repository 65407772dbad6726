#pragma once

#include <Properties>

#include <QByteArray>
#include <QString>

class Tarsil_Mod_DriverExtensionTraits
{
};

// The extension board fitted to a Tarsil Mod, read with command 0x41 (1 byte); never written.
class Tarsil_Mod_DriverExtension : public Tarsil_Mod_DriverExtensionTraits,
                                   public Properties<Tarsil_Mod_DriverExtensionTraits>
{
public:
    enum Property {
        Type = 0, // the extension type code as the instrument reports it
        Name = 1  // the name of the type (extensionName)
    };

    enum { BlockLength = 1 };

    Tarsil_Mod_DriverExtension();
    explicit Tarsil_Mod_DriverExtension(const QByteArray& data);

    // The board of an instrument not read at this connection yet: no value (the type reads as
    // 0, the panel of an instrument without a board; the name shows empty).
    static Tarsil_Mod_DriverExtension notRead();

    // "No extension", "Resistors", "RC charge/discharge", "Wheatstone bridge", or
    // "Unknown extension" for any other code.
    static QString extensionName(unsigned type);

private:
    void setDefaults();
};
