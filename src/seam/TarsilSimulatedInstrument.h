#pragma once

#include "sim/FtdiSimInstrumentWithBootloader.h"

#include <QString>

#include <boost/shared_ptr.hpp>
#include <memory>

class FtdiSimAltoStream;
class FtdiSimBootloader;
class FtdiSimBus;
class FtdiSimPacketInstrument;
class FtdiSimTarsilModStreamer;
class FtdiSimTarsilStreamer;
class FtdiSimTrioSupply;

// The whole-program test seam: a simulated bus with one simulated instrument of a named family,
// installed as the process-wide FTDI backend in place of USB. The program reads the environment
// variable TARSIL_SIMULATED_INSTRUMENT once at start:
//
//     TARSIL_SIMULATED_INSTRUMENT=<family>[,<serial number>[,<firmware major.minor>]]
//
// family: tarsil1, tarsil2, mod, alto, generic, generic25, trio, calma, wavo, ondo. The serial
// number defaults to one of the family's identity; the firmware version (default: the major
// version this program needs for the family, minor 0) is what the instrument's signature
// reports. The instrument answers its family's commands; its bootloader answers the signature
// read and takes a firmware update, after which the signature reports the new version. It keeps
// everything it was sent.
class TarsilSimulatedInstrument
{
public:
    static const char* const EnvironmentVariable;

    // The instrument that the environment variable asks for, installed; null without the
    // variable. A malformed value is reported in *error and installs nothing.
    static std::unique_ptr<TarsilSimulatedInstrument> fromEnvironment(QString* error);
    // The instrument that one value of the variable names, installed; null and *error
    // for a malformed one.
    static std::unique_ptr<TarsilSimulatedInstrument> install(const QString& setting, QString* error);

    ~TarsilSimulatedInstrument();

    FtdiSimBus& bus() const { return *m_bus; }
    // The application firmware: the family's commands; its log holds every frame and raw command.
    FtdiSimPacketInstrument& instrument() const { return *m_instrument; }
    FtdiSimBootloader& bootloader() const { return *m_bootloader; }
    // A Tarsil Mod's stream (null for the other families).
    FtdiSimTarsilModStreamer* modStreamer() const { return m_modStreamer; }
    // A Tarsil I's or II's runs (null for the other families).
    FtdiSimTarsilStreamer* tarsilStreamer() const { return m_tarsilStreamer; }
    // An Alto's measurements; a Trio's supply (null for the other families).
    FtdiSimAltoStream* altoStream() const { return m_altoStream; }
    FtdiSimTrioSupply* trio() const { return m_trio; }
    // A run or stream of the instrument is going (a Tarsil I's or II's run, a Tarsil Mod's
    // stream, an Alto's or a Trio's measurement), whether a program is connected to see it or
    // not.
    bool streaming() const;
    // Told of every frame, raw command and handshake write the instrument receives.
    void setObserver(const FtdiSimInstrumentWithBootloader::Observer& observer);
    QString serialNumber() const { return m_serialNumber; }

    // Pulls the instrument's cable, and plugs it in again.
    void unplug();
    void replug();

private:
    TarsilSimulatedInstrument() = default;

    boost::shared_ptr<FtdiSimBus> m_bus;
    boost::shared_ptr<FtdiSimPacketInstrument> m_instrument;
    boost::shared_ptr<FtdiSimBootloader> m_bootloader;
    boost::shared_ptr<FtdiSimInstrumentWithBootloader> m_model;
    // Whatever the family's command set keeps alive (its stream, its supply state).
    std::shared_ptr<void> m_commandSet;
    // The Tarsil I, II or Mod runs' streamer; ends its thread before the instrument goes.
    std::shared_ptr<void> m_streamer;
    FtdiSimTarsilModStreamer* m_modStreamer = nullptr;
    FtdiSimTarsilStreamer* m_tarsilStreamer = nullptr;
    FtdiSimAltoStream* m_altoStream = nullptr;
    FtdiSimTrioSupply* m_trio = nullptr;
    boost::shared_ptr<void> m_supplyState;
    QString m_serialNumber;
    int m_chipId = -1;
};
