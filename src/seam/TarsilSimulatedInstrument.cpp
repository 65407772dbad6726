/*
 * Builds a simulated instrument from a comma-separated setting of family, serial number and
 * firmware version, and plugs it into the simulated FTDI bus. install checks the whole setting
 * first, then gives a packet instrument its family's commands, joins it with a simulated
 * bootloader and plugs the pair in as one chip. The returned object keeps the bus and the chip id
 * for unplug and replug, and typed pointers to the family's stream, which streaming asks.
 */
#include "seam/TarsilSimulatedInstrument.h"

#include "device/DeviceProductId.h"
#include "device/TarsilApplicationTraits.h"
#include "sim/FtdiSimAltoCommands.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimCalmaSupply.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimGenericCommands.h"
#include "sim/FtdiSimInstrumentWithBootloader.h"
#include "sim/FtdiSimOndoSupply.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimTarsilInputs.h"
#include "sim/FtdiSimTarsilModStreamer.h"
#include "sim/FtdiSimTarsilStreamer.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderSecretSettings.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

// Also opens the error texts of install, even when the setting did not come from the environment.
const char* const TarsilSimulatedInstrument::EnvironmentVariable = "TARSIL_SIMULATED_INSTRUMENT";

namespace {

// Used both for the bootloader's page size and for the length of the information block written to
// it; the two have to agree.
const int SignaturePageSize = 256;

// The description is used twice: as the name on the bootloader's information page and as the
// description of the chip on the bus.
struct FamilyInfo
{
    int productCode;
    QString description;
};

// The keys must be lower case, because install lowers the name before it looks it up. A new family
// also needs a branch in install, or it gets no commands.
QMap<QString, FamilyInfo> families()
{
    return {
        {QStringLiteral("tarsil1"), {4, QStringLiteral("Tarsil I")}},
        {QStringLiteral("tarsil2"), {8, QStringLiteral("Tarsil II")}},
        {QStringLiteral("mod"), {28, QStringLiteral("Tarsil Mod")}},
        {QStringLiteral("alto"), {15, QStringLiteral("Quorin Alto")}},
        {QStringLiteral("generic"), {19, QStringLiteral("Quorin Generic")}},
        {QStringLiteral("generic25"), {25, QStringLiteral("Quorin Generic")}},
        {QStringLiteral("trio"), {17, QStringLiteral("Quorin Trio")}},
        {QStringLiteral("calma"), {40, QStringLiteral("Quorin Calma")}},
        {QStringLiteral("wavo"), {39, QStringLiteral("Quorin Wavo")}},
        {QStringLiteral("ondo"), {46, QStringLiteral("Quorin Ondo")}},
    };
}

// The firmware major version the program needs for a product.
int requiredMajorVersion(const DeviceProductId& id)
{
    TarsilApplicationTraits traits;
    // Counts upwards, so the lowest supported version wins; if none of 0 to 255 is supported, the
    // result is 1.
    for (int major = 0; major < 256; ++major) {
        if (traits.checkFirmware(id, major) == DeviceITraits::Supported)
            return major;
    }
    return 1;
}

} // namespace

std::unique_ptr<TarsilSimulatedInstrument> TarsilSimulatedInstrument::fromEnvironment(QString* error)
{
    const QByteArray value = qgetenv(EnvironmentVariable);
    // An unset and an empty variable both mean that no simulation is wanted. The result is then
    // null with *error untouched, while a failed install returns null with *error set.
    if (value.isEmpty())
        return nullptr;
    return install(QString::fromUtf8(value), error);
}

std::unique_ptr<TarsilSimulatedInstrument> TarsilSimulatedInstrument::install(const QString& setting,
                                                                               QString* error)
{
    // Missing parts read as empty strings, so later ones can be left out or skipped:
    // "tarsil2,,3.12" picks the default serial number and firmware 3.12.
    const QStringList parts = setting.split(QLatin1Char(','));
    const QString familyName = parts.value(0).trimmed().toLower();
    const QMap<QString, FamilyInfo> known = families();
    // error is written without a null check, so callers must pass a valid string.
    if (!known.contains(familyName)) {
        *error = QStringLiteral("%1: unknown instrument family \"%2\" (known: %3)")
                     .arg(QLatin1String(EnvironmentVariable), familyName, QStringList(known.keys()).join(", "));
        return nullptr;
    }
    const FamilyInfo family = known.value(familyName);

    QString serial = parts.value(1).trimmed();
    // The product code is padded to three digits: tarsil2 with code 8 gets ZKAH008010001.
    if (serial.isEmpty())
        serial = QStringLiteral("ZKAH") + QStringLiteral("%1").arg(family.productCode, 3, 10, QLatin1Char('0')) + QStringLiteral("010001");

    // By default the instrument runs the firmware this program needs for it.
    const DeviceProductId id(family.productCode, 1);
    int major = requiredMajorVersion(id);
    int minor = 0;
    const QString firmware = parts.value(2).trimmed();
    if (!firmware.isEmpty()) {
        // Exactly two numbers of one to three digits: "3.12" passes, "3" and "3.1.2" are refused.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})$")).match(firmware);
        if (!match.hasMatch()) {
            *error = QStringLiteral("%1: firmware version \"%2\" is not of the form major.minor")
                         .arg(QLatin1String(EnvironmentVariable), firmware);
            return nullptr;
        }
        major = match.captured(1).toInt();
        minor = match.captured(2).toInt();
    }

    // The setting is fully checked by now. Every error return lies above, so a refused setting
    // leaves nothing on the bus.
    std::unique_ptr<TarsilSimulatedInstrument> simulated(new TarsilSimulatedInstrument);
    simulated->m_serialNumber = serial;
    simulated->m_instrument.reset(new FtdiSimPacketInstrument);
    FtdiSimPacketInstrument& instrument = *simulated->m_instrument;

    if (familyName == QLatin1String("tarsil1") || familyName == QLatin1String("tarsil2")
        || familyName == QLatin1String("mod")) {
        // The streamers below are created from this command set, so it has to exist first.
        FtdiSimTarsilCommands::Ptr commands = familyName == QLatin1String("tarsil1") ? FtdiSimTarsilCommands::tarsil1()
                                              : familyName == QLatin1String("tarsil2") ? FtdiSimTarsilCommands::tarsil2()
                                                                                       : FtdiSimTarsilCommands::tarsilMod();
        commands->install(instrument);
        simulated->m_commandSet = commands;
        if (familyName == QLatin1String("mod")) {
            // The extension board's readings stream while a run goes on.
            const FtdiSimTarsilModStreamer::Ptr streamer = FtdiSimTarsilModStreamer::create(commands);
            streamer->install(simulated->m_instrument);
            simulated->m_streamer = streamer;
            // A typed pointer to the object put into m_streamer, kept so that streaming can ask
            // it.
            simulated->m_modStreamer = streamer.get();
        } else {
            // Runs measure the instrument's own outputs through its factory calibration.
            const bool one = familyName == QLatin1String("tarsil1");
            // The block numbers 0x44 and 0x48 appear again in the setUserDataCommands calls below,
            // so the two places have to change together.
            commands->setBlock(one ? 0x44 : 0x48, FtdiSimTarsilInputs::factoryCalibration(
                                                      one ? FtdiSimTarsilInputs::TarsilI : FtdiSimTarsilInputs::TarsilII));
            const FtdiSimTarsilStreamer::Ptr streamer = FtdiSimTarsilStreamer::create(
                one ? FtdiSimTarsilStreamer::TarsilI : FtdiSimTarsilStreamer::TarsilII, commands);
            streamer->install(simulated->m_instrument);
            simulated->m_streamer = streamer;
            simulated->m_tarsilStreamer = streamer.get();
        }
    } else if (familyName == QLatin1String("alto")) {
        const boost::shared_ptr<FtdiSimAltoStream> stream = installAltoCommands(instrument);
        // The stream is stored twice: as the supply state, and as a typed pointer that streaming
        // can ask for its run.
        simulated->m_supplyState = stream;
        simulated->m_altoStream = stream.get();
    } else if (familyName.startsWith(QLatin1String("generic"))) {
        // Serves both generic and generic25; the product code in id, 19 or 25, tells them apart.
        installGenericCommands(instrument, id);
    } else if (familyName == QLatin1String("trio")) {
        const boost::shared_ptr<FtdiSimTrioSupply> trio = FtdiSimTrioSupply::install(instrument);
        simulated->m_supplyState = trio;
        simulated->m_trio = trio.get();
    } else if (familyName == QLatin1String("calma")) {
        // Calma, Wavo and Ondo set no typed stream pointer, so streaming reports false for them.
        simulated->m_supplyState = FtdiSimCalmaSupply::install(instrument);
    } else if (familyName == QLatin1String("wavo")) {
        simulated->m_supplyState = FtdiSimWavoSupply::install(instrument);
    } else if (familyName == QLatin1String("ondo")) {
        simulated->m_supplyState = FtdiSimOndoSupply::install(instrument);
    }

    // The identity the bootloader holds. The name and serial number are the ones the chip is
    // plugged in with below, so the bus and the bootloader describe the same instrument.
    BootloaderDeviceInformation information;
    information.name = family.description;
    information.serialNumber = serial;
    information.productCode = family.productCode;
    information.variant = 1;
    information.majorVersion = major;
    information.minorVersion = minor;
    information.buildYear = 2024;
    information.buildMonth = 1;
    information.buildDay = 1;
    simulated->m_bootloader.reset(new FtdiSimBootloader(SignaturePageSize));
    // The unlock texts are read from the settings class, so a change there reaches the simulated
    // bootloader without an edit here.
    const BootloaderSecretSettings secrets;
    simulated->m_bootloader->setUnlockTexts(secrets.enterUnlockText().toLatin1(), secrets.writeUnlockText().toLatin1());
    simulated->m_bootloader->setInformationPage(information.toBlock(SignaturePageSize));
    // The model joins the two halves, and it is the model, not the bare instrument, that the chip
    // and the observer are attached to.
    simulated->m_model.reset(new FtdiSimInstrumentWithBootloader(simulated->m_instrument, simulated->m_bootloader));
    // Programming erases the calibration block, as a real bootloader may.
    if (familyName == QLatin1String("tarsil1"))
        simulated->m_model->setUserDataCommands(0x44, 0x25, 100);
    else if (familyName == QLatin1String("tarsil2"))
        simulated->m_model->setUserDataCommands(0x48, 0x29, 150);
    else if (familyName == QLatin1String("alto"))
        simulated->m_model->setUserDataCommands(0x45, 0x25, 150);

    // Plugging in comes last, so the instrument has its commands, information page and user data
    // settings by the time it appears on the bus.
    simulated->m_bus = FtdiSimBus::install();
    simulated->m_chipId =
        simulated->m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, serial, family.description, simulated->m_model));
    return simulated;
}

TarsilSimulatedInstrument::~TarsilSimulatedInstrument() = default;

void TarsilSimulatedInstrument::setObserver(const FtdiSimInstrumentWithBootloader::Observer& observer)
{
    m_model->setObserver(observer);
}

// The chip id is kept, so replug can name the same chip again.
void TarsilSimulatedInstrument::unplug()
{
    m_bus->unplug(m_chipId);
}

void TarsilSimulatedInstrument::replug()
{
    m_bus->replug(m_chipId);
}

bool TarsilSimulatedInstrument::streaming() const
{
    // install takes one family branch and so sets at most one of these pointers, which makes the
    // order of the tests irrelevant. A family that sets none never counts as streaming.
    if (m_tarsilStreamer)
        return m_tarsilStreamer->isRunning();
    if (m_modStreamer)
        return m_modStreamer->isRunning();
    if (m_altoStream)
        return m_altoStream->run().isRunning();
    if (m_trio)
        return m_trio->run().isRunning();
    return false;
}
