#pragma once

#include <Properties>

#include <QByteArray>

class Tarsil_Mod_DriverSamplingTraits
{
};

// The setup of a Tarsil Mod run: read with command 0x40 (4 bytes), sent with the start command
// 0x20. No script sets it.
class Tarsil_Mod_DriverSampling : public Tarsil_Mod_DriverSamplingTraits,
                                  public Properties<Tarsil_Mod_DriverSamplingTraits>
{
public:
    enum Property {
        RunCode = 0, // one byte; the extension-board panel stores 4 before it starts the stream
        Count = 1,   // 16 bits
        Flag = 2     // bool; the extension-board panel stores true before it starts the stream
    };

    enum { BlockLength = 4 };

    Tarsil_Mod_DriverSampling();
    explicit Tarsil_Mod_DriverSampling(const QByteArray& data);

    QByteArray toRawData() const;

private:
    void setDefaults();
};
