/*
 * Checks the firmware of a connected instrument against what the program supports and, when the
 * user agrees, programs a stored package into it. A check starts with an asynchronous read of the
 * information block; its finished signal leads to a synchronous part that compares versions, asks,
 * and runs the update while pumping the event loop. Inside that part, failures and early ends
 * travel as thrown DeviceResult values, and one catch turns them into the answer handed to the
 * caller's done function. The check's device, driver, traits and callback are members only while
 * the read is under way.
 */
#include "update/PackageFirmwareUpdater.h"

#include "device/DeviceDriver.h"
#include "device/DeviceHandshakeProtocol.h"
#include "device/DeviceITraits.h"
#include "ui/UIDialogs.h"
#include "update/Bootloader.h"
#include "update/BootloaderFirmwarePackage.h"
#include "update/BootloaderHexData.h"
#include "update/BootloaderInformationRead.h"
#include "update/PackageAppData.h"
#include "update/PackageFirmwareUpdaterDialog.h"
#include "update/PackageICustomJob.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include <memory>

namespace {

// Takes the major version first and the minor second: 2 and 7 give "Unsupported firmware version
// 2.7 on target device."
const QString kVersionText = QStringLiteral("Unsupported firmware version %1.%2 on target device.");
const QString kExitFailed = QStringLiteral("Unable to exit bootloader.");
const QString kInformationFailed = QStringLiteral("Unable to get device information. Please, try again.");
// Reads of the information block at a connection before the instrument counts as not answering.
const int kInformationTries = 3;
const QString kKeptData = QStringLiteral(
    "\nThe calibration data of the device is kept on this computer and written back at its next connection.");
const QString kRepositoryInUse =
    QStringLiteral("The update repository is in use.\nUnable to perform firmware update at this stage. "
                   "Please, try again later.");

// The kind is an int so that the one chosen by checkDeviceFirmware can be passed straight through;
// without it the failure is an Error.
DeviceResult failure(const QString& text, int kind = DeviceResult::Error)
{
    return DeviceResult(text, DeviceResult::Kind(kind), DeviceResult::SourceProgram, 0);
}

// Turns a returned failure into a throw, so a sequence of device steps stops at the first one that
// fails and lands in the caller's catch.
void check(const DeviceResult& result)
{
    if (!result.isOk())
        throw result;
}

// AllEvents includes user input, so the user can trigger other code of the program from inside a
// check or an update; m_completing is what startCheck and cancelCheck use to notice that.
void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

const char* const PackageFirmwareUpdater::MakerWebAddressKey = "Update/MakerWebAddress";
const char* const PackageFirmwareUpdater::DefaultMakerWebAddress = "www.orvane.com";

PackageFirmwareUpdater::PackageFirmwareUpdater(QWidget* parent, boost::shared_ptr<PackageICustomJob> job,
                                               const QString& applicationName, const QString& dataSubdirectory,
                                               bool sendUnlockText)
    : m_pParent(parent), m_sendUnlockText(sendUnlockText), m_customJob(job), m_dataSubdirectory(dataSubdirectory),
      m_applicationName(applicationName), m_read(nullptr), m_checkDriver(nullptr), m_completing(false)
{
    // Read once, at construction: a later change of the setting is not seen by this object. The
    // default address stands in when the key is absent.
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    m_makerWebAddress = settings.value(QLatin1String(MakerWebAddressKey), QLatin1String(DefaultMakerWebAddress))
                            .toString();
}

PackageFirmwareUpdater::~PackageFirmwareUpdater() = default; // the read is a child

QString PackageFirmwareUpdater::visitText() const
{
    return QStringLiteral("\nCheck for updates online or visit ") + m_makerWebAddress + QLatin1Char('.');
}

// Extends only the text; kind, source and code stay as they were, so a caller that judges the
// failure by them sees no difference.
DeviceResult PackageFirmwareUpdater::withKeptData(const DeviceResult& failure, const DevicePtr& device) const
{
    if (!m_customJob || !m_customJob->hasPendingData(device))
        return failure;
    return DeviceResult(failure.message() + kKeptData, failure.kind(), failure.source(), failure.code());
}

// Waits in slices of 10 ms, handling events before each: 2000 gives 200 rounds, and a value below
// 10 gives none. The time spent on events comes on top, so the wait can last longer than asked.
void PackageFirmwareUpdater::waitProcessingEvents(int milliseconds)
{
    for (int i = 0; i < milliseconds / 10; ++i) {
        processEvents();
        QThread::msleep(10);
    }
}

// Returns whether the device must be updated before it can be used. Firmware that is older than
// supported makes that true and *kind an Error; firmware that will do makes it false and *kind a
// Warning, which later failures of an optional update then carry. An unknown product or firmware
// that is too new throws, since no package could help. versionMessage is only read.
bool PackageFirmwareUpdater::checkDeviceFirmware(boost::shared_ptr<DeviceITraits> traits,
                                                 const PackageFirmwareEntry& device, int* kind,
                                                 QString* versionMessage)
{
    // Only the major version goes into the verdict; the minor version counts later, when
    // confirmUpdate compares the device with the package.
    const int verdict = traits->checkFirmware(DeviceProductId(device.deviceId, device.deviceVersion),
                                              device.majorVersion);
    if (verdict == DeviceITraits::NotSupported)
        throw failure(QStringLiteral("Unsupported device %1.")
                          .arg(PackageAppData::deviceKeyText(DeviceProductId(device.deviceId, device.deviceVersion))));
    if (verdict == DeviceITraits::NewerFirmware)
        throw failure((kVersionText + QStringLiteral("\nPlease, update ") + m_applicationName + QLatin1Char('.'))
                          .arg(device.majorVersion)
                          .arg(device.minorVersion));

    const bool required = verdict == DeviceITraits::OlderFirmware;
    *kind = required ? DeviceResult::Error : DeviceResult::Warning;
    // Comes after the verdict, so an unsupported device is reported as such even while the
    // repository is locked. A lock ends the check for an optional update too, because the package
    // could not be looked up.
    if (PackageAppData::isLocked())
        throw failure(required ? *versionMessage + QLatin1Char('\n') + kRepositoryInUse : kRepositoryInUse, *kind);
    return required;
}

// Returns normally only when the user answered Yes. Each other outcome is a throw: a failure with
// a text, or a default DeviceResult where there is simply nothing to do.
void PackageFirmwareUpdater::confirmUpdate(boost::shared_ptr<DeviceITraits> traits, bool required,
                                           const PackageFirmwareEntry& device, const PackageFirmwareEntry& package,
                                           int kind, const QString& versionMessage)
{
    // The package is judged by the same traits as the device, so firmware this program could not
    // work with afterwards is refused before the user is asked.
    const int verdict = traits->checkFirmware(DeviceProductId(package.deviceId, package.deviceVersion),
                                              package.majorVersion);
    if (verdict == DeviceITraits::OlderFirmware)
        throw failure(versionMessage + QStringLiteral("\nThe latest firmware package is not available.") + visitText(),
                      kind);
    if (verdict == DeviceITraits::NewerFirmware)
        throw failure(versionMessage + QStringLiteral("\nThe latest firmware requires an update of ") + m_applicationName
                          + QStringLiteral(", first.") + visitText(),
                      kind);
    // A package that is not newer than the device ends the check without a question: with 3.4 on
    // both sides the default result is thrown, and completeCheck returns it as the answer.
    if (DeviceVersion(package.majorVersion, package.minorVersion)
        <= DeviceVersion(device.majorVersion, device.minorVersion))
        throw DeviceResult();

    const QString question = required
        ? QStringLiteral("The target device requires new firmware.\nUpdate firmware now?")
        : QStringLiteral("New firmware is available for the target device.\nUpdate firmware now?");
    const QMessageBox::StandardButton answer =
        UIDialogs::question(m_pParent, QStringLiteral("Firmware update"), question,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Anything but Yes counts as a refusal. Refusing a required update is an error, refusing an
    // optional one leaves the check with the default result.
    if (answer == QMessageBox::Yes)
        return;
    if (required)
        throw failure(versionMessage + QStringLiteral("\nThe firmware on the target device must be updated."));
    throw DeviceResult();
}

// The answer comes through done, normally after this has returned, but at once when a check is in
// its synchronous part. A check still reading is dropped in favour of the new one, and its done is
// not called. The driver is kept as a plain pointer, so it must stay alive until done is called or
// the check is cancelled.
void PackageFirmwareUpdater::startCheck(DevicePtr device, DeviceDriver* driver,
                                        boost::shared_ptr<DeviceITraits> traits, int settleMs, DoneFunction done)
{
    if (m_completing) {
        // Called from an event loop inside the check that runs to its end.
        done(failure(QStringLiteral("A firmware check is already running.")));
        return;
    }
    // Must come before the members are set, as it clears them along with the old read.
    dropRead();
    m_checkDevice = device;
    m_checkDriver = driver;
    m_checkTraits = traits;
    m_checkDone = done;
    m_read = new BootloaderInformationRead(driver, settleMs, this);
    m_read->setStopOnExitFailure(true);
    m_read->setTries(kInformationTries);
    // Connected before start(), so that a signal sent early is not missed.
    connect(m_read, &BootloaderInformationRead::finished, this, &PackageFirmwareUpdater::informationRead);
    m_read->start();
}

// After true, done will not be called; true is also the answer when no check was running. False
// means the synchronous part is running: it cannot be interrupted here, and done still follows.
bool PackageFirmwareUpdater::cancelCheck()
{
    if (m_completing)
        return false;
    dropRead();
    return true;
}

void PackageFirmwareUpdater::dropRead()
{
    if (m_read) {
        m_read->cancel();
        // Deleted later, not at once, because informationRead calls this from a slot of the read's
        // own signal, while the read is still on the call stack.
        m_read->deleteLater();
        m_read = nullptr;
    }
    m_checkDevice.reset();
    m_checkDriver = nullptr;
    m_checkTraits.reset();
    m_checkDone = DoneFunction();
}

void PackageFirmwareUpdater::informationRead()
{
    // Everything needed is copied out first, since dropRead clears the members and gives up the
    // read. With the members empty, done can start a new check right away.
    const DeviceResult exit = m_read->exitResult();
    const DeviceResult read = m_read->result();
    const BootloaderDeviceInformation info = m_read->information();
    const DevicePtr device = m_checkDevice;
    DeviceDriver* driver = m_checkDriver;
    const boost::shared_ptr<DeviceITraits> traits = m_checkTraits;
    const DoneFunction done = m_checkDone;
    dropRead();

    // An instrument that could not be sent back to its application, or whose block could not
    // be read, is not used.
    DeviceResult answer;
    // The exit is looked at first, so a failed exit is reported as such whatever the read
    // returned.
    if (!exit.isOk()) {
        answer = failure(kExitFailed);
    } else if (!read.isOk()) {
        answer = failure(kInformationFailed);
    } else {
        // Set around the part that runs event loops (dialogs, waits), where startCheck and
        // cancelCheck could be called again. completeCheck returns thrown DeviceResults as values,
        // so the reset below is reached for them too.
        m_completing = true;
        answer = completeCheck(device, driver, traits, info);
        m_completing = false;
    }
    // Called last, with the flag already reset, from a local copy that a new startCheck cannot
    // overwrite.
    done(answer);
}

// Runs the whole decision in order: restore kept data, judge the device, find and read the
// package, ask, update. The catch also receives the default result that confirmUpdate throws, so a
// throw here does not necessarily mean a failure.
DeviceResult PackageFirmwareUpdater::completeCheck(DevicePtr device, DeviceDriver* driver,
                                                   boost::shared_ptr<DeviceITraits> traits,
                                                   const BootloaderDeviceInformation& info)
{
    try {
        const PackageFirmwareEntry deviceEntry(info.productCode, info.variant, info.majorVersion, info.minorVersion);
        const DeviceProductId id(deviceEntry.deviceId, deviceEntry.deviceVersion);
        QString versionMessage = kVersionText.arg(deviceEntry.majorVersion).arg(deviceEntry.minorVersion);
        // Kept data is restored here only on firmware the program supports. On older firmware it
        // waits for the afterUpdate call at the end of the update. A restore that fails throws,
        // and no update is offered.
        if (traits->checkFirmware(id, deviceEntry.majorVersion) == DeviceITraits::Supported)
            restorePendingData(driver);
        int kind = DeviceResult::Error;
        const bool required = checkDeviceFirmware(traits, deviceEntry, &kind, &versionMessage);

        const PackageAppData appData(m_applicationName, m_dataSubdirectory);
        // Without a stored package, a device that works as it is passes the check; one that needs
        // the update fails it.
        if (!appData.firmwarePackageExists(id)) {
            if (!required)
                return DeviceResult();
            return failure(versionMessage + QStringLiteral("\nThe latest firmware package is not available.")
                           + visitText());
        }

        BootloaderFirmwarePackage package;
        QString error;
        package.read(id, appData.readFirmwarePackage(id), &error);
        // The error text alone tells whether the package could be read. The version message is put
        // before it only when the update was required.
        if (!error.isEmpty())
            return failure(required ? versionMessage + QLatin1Char('\n') + error + visitText() : error + visitText(),
                           kind);

        confirmUpdate(traits, required, deviceEntry, package.entry, kind, versionMessage);
        const BootloaderDeviceInformation newInformation = package.makeInformation(info);
        return updateFirmware(device, driver, package, newInformation);
    } catch (const DeviceResult& result) {
        return result;
    }
}

// Finishes the job's part of an earlier update by the same afterUpdate call that updateFirmware
// ends with. Does nothing without a job, a device or pending data.
void PackageFirmwareUpdater::restorePendingData(DeviceDriver* driver)
{
    const DevicePtr device = driver->device();
    if (!m_customJob || !device || !m_customJob->hasPendingData(device))
        return;

    std::unique_ptr<PackageFirmwareUpdaterDialog> dialog(new PackageFirmwareUpdaterDialog(m_pParent, false));
    emit dialogCreated(dialog.get());
    dialog->setMessage(QStringLiteral("The last firmware update of this device did not finish.\n"
                                      "Restoring its calibration data."));
    // Events are handled before and after show(), so that the dialog has a chance to appear before
    // afterUpdate occupies this thread.
    processEvents();
    dialog->show();
    processEvents();
    try {
        m_customJob->afterUpdate(driver);
    } catch (const DeviceResult& failure) {
        throw withKeptData(failure, device);
    }
    dialog->setMessage(QStringLiteral("Calibration data restored!"));
    waitProcessingEvents(2000);
}

// Programs the package and brings the connection back to the protocol it had. On success the
// driver is left open and the device carries the new version; on failure the driver is closed and
// the device's version is not touched.
DeviceResult PackageFirmwareUpdater::updateFirmware(DevicePtr device, DeviceDriver* driver,
                                                    const BootloaderFirmwarePackage& package,
                                                    const BootloaderDeviceInformation& newInformation)
{
    const bool secondary = !package.secondaries.isEmpty();
    std::unique_ptr<PackageFirmwareUpdaterDialog> dialog(new PackageFirmwareUpdaterDialog(m_pParent, secondary));
    emit dialogCreated(dialog.get());
    dialog->setMessage(QStringLiteral("The firmware will now be updated."));
    processEvents();
    dialog->show();
    processEvents();

    // True while the handshake protocol lies on top of the driver's own. It has to follow each
    // push and pop, so that each way out, the catch included, pops it exactly once.
    bool handshakePushed = false;
    try {
        // Nothing is started on an image that cannot be programmed: a HEX text that does not
        // read, or an image or information block the instrument cannot take.
        BootloaderHexData image(package.image);
        if (!image.isValid())
            throw failure(image.errorString());
        const Bootloader bootloader(false);
        check(bootloader.checkFitsDevice(driver, &image, newInformation));

        // Before the bootloader is entered, while the instrument still runs its application. A job
        // that throws here stops the update with the old firmware in place.
        if (m_customJob)
            m_customJob->beforeUpdate(driver);

        dialog->setMessage(QStringLiteral("The firmware will now be updated.\nEntering the bootloader."));
        processEvents();
        check(bootloader.enterBootloader(driver, m_sendUnlockText));

        // The protocol is swapped with the connection closed, here and at each pop; the connection
        // is then opened again under the new one.
        driver->close();
        driver->pushProtocol(DeviceIProtocolPtr(new DeviceHandshakeProtocol), 0);
        handshakePushed = true;
        // Ten rounds of 10 ms, about 100 ms in all, before the purge and the reopening.
        for (int i = 0; i < 10; ++i) {
            processEvents();
            QThread::msleep(10);
        }
        driver->purge();

        dialog->setMessage(QStringLiteral("The firmware will now be updated.\nUploading new firmware."));
        processEvents();
        check(driver->open(device, 500000));
        check(bootloader.writeInformationBlock(driver, newInformation));
        check(bootloader.programPrimaryImage(driver, &image, true, 0));

        // With a primary image alone, the handshake protocol stays in place past the exit and is
        // popped further down. Secondary images are sent under the driver's own protocol, so that
        // branch pops it first and the later block is skipped.
        if (!secondary) {
            check(bootloader.exitBootloader(driver));
            waitProcessingEvents(2000);
        } else {
            check(bootloader.exitToSecondaryUpdate(driver));
            dialog->setMessage(QStringLiteral("Preparing to update secondary firmware.\nExiting the bootloader."));
            driver->close();
            driver->popProtocol(0);
            handshakePushed = false;
            check(driver->open(device, 500000));
            waitProcessingEvents(200);
            driver->purge();
            dialog->setMessage(QStringLiteral("Updating secondary firmware.\nBusy uploading data."));
            waitProcessingEvents(2000);
            // Each image is copied out of the const package, so the package stays unchanged. The
            // images go in list order, and the first failure leaves out the rest.
            for (BootloaderSecondaryImage secondaryImage : package.secondaries)
                check(bootloader.programSecondaryImage(driver, secondaryImage, dialog.get()));
            check(bootloader.finishSecondaryUpdate(driver));
        }

        if (handshakePushed) {
            driver->close();
            driver->popProtocol(0);
            handshakePushed = false;
            check(driver->open(device, 500000));
            waitProcessingEvents(200);
            driver->purge();
        }

        // Runs once the driver's own protocol is back and the connection reopened, on both
        // branches. If it throws, the update is reported as failed although the firmware has been
        // programmed, and the device keeps its old version entry.
        if (m_customJob)
            m_customJob->afterUpdate(driver);

        // The instrument now runs the package's firmware: the connection goes on with that
        // version, not with the one read before the update.
        device->setFirmwareVersion(DeviceVersion(newInformation.majorVersion, newInformation.minorVersion));

        dialog->setMessage(QStringLiteral("Update completed!"));
        // Keeps the message visible for about two seconds; the dialog goes when this returns.
        waitProcessingEvents(2000);
        return DeviceResult();
    } catch (const DeviceResult& result) {
        // Closed before the pop, as in the normal course. This also happens for failures found
        // before anything was programmed, such as an image that does not read.
        driver->close();
        if (handshakePushed)
            driver->popProtocol(0);
        // Asked after the failure, so data the job put aside in beforeUpdate during this very
        // update is mentioned too.
        return withKeptData(result, device);
    }
}
