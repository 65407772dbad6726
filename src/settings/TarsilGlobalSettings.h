// The application-wide settings that outlive a run, kept in QSettings (organisation "Orvane",
// application "Tarsil", user scope, native format; on Linux an INI file under the user's
// configuration folder).
#pragma once

#include <Properties>

#include <QDataStream>

class TarsilGlobalSettingsTraits
{
};

class TarsilGlobalSettings : public TarsilGlobalSettingsTraits, public Properties<TarsilGlobalSettingsTraits>
{
public:
    enum Id {
        LastUpdateCheck = 0,   // "LastUpdateCheck", QDate, default 2000-01-01
        OnlineUpdateCheck = 1, // "OnlineUpdateCheck", bool, default false
        ScriptSearchPaths = 2, // "ScriptSearchPaths", text, default "%AppPath%"; ";"-separated
    };

    // Loads the stored settings (defaults for absent keys).
    TarsilGlobalSettings();
    // Copies the values; touches no stored settings.
    TarsilGlobalSettings(const TarsilGlobalSettings& other) = default;
    TarsilGlobalSettings& operator=(const TarsilGlobalSettings& other);

    // Reads the three keys; each value is held as QSettings returns it.
    void load();
    // Writes the three values as they are held, then syncs.
    void save() const;

    // The value-set stream form preceded by a class version (1).
    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;
};
