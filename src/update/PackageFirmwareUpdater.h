#pragma once

#include "device/DeviceIUpdater.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/PackageFirmwareEntry.h"

#include <QObject>
#include <QString>

#include <boost/shared_ptr.hpp>

class BootloaderInformationRead;
class PackageFirmwareUpdaterDialog;
class PackageICustomJob;
class QWidget;
struct BootloaderFirmwarePackage;

// The firmware check the connection state runs on every connect: reads the device information
// block through the bootloader, compares the firmware version with the one this program needs
// and with the device package in the data directory, asks the user where an update is possible
// and runs it. Success and Warning keep the connection, Error closes it.
//
// startCheck reads the block with posted requests (BootloaderInformationRead) and goes on from
// the read's end with the rest of the check (completeCheck). That part runs to its end once
// started: the question to the user and the update run with its progress dialog run in event
// loops of their own (the update run talks to the bootloader with synchronous exchanges), and
// cancelCheck refuses to stop them.
//
// The maker's web address named in the messages is the setting "Update/MakerWebAddress"
// (QSettings of organisation "Orvane", application "Tarsil").
class PackageFirmwareUpdater : public QObject, public DeviceIUpdater
{
    Q_OBJECT

public:
    PackageFirmwareUpdater(QWidget* parent, boost::shared_ptr<PackageICustomJob> job,
                           const QString& applicationName, const QString& dataSubdirectory,
                           bool sendUnlockText);
    ~PackageFirmwareUpdater() override;

    void setSendUnlockText(bool on) { m_sendUnlockText = on; }
    bool sendUnlockText() const { return m_sendUnlockText; }

    // The check; the information block is read with posted requests, and done gets the answer.
    // A check still reading stops at once on cancelCheck; one past the read does not.
    void startCheck(DevicePtr device, DeviceDriver* driver, boost::shared_ptr<DeviceITraits> traits, int settleMs,
                    DoneFunction done) override;
    bool cancelCheck() override;

    // The check after the information block was read: the firmware verdicts, the question and
    // the update run.
    DeviceResult completeCheck(DevicePtr device, DeviceDriver* driver, boost::shared_ptr<DeviceITraits> traits,
                               const BootloaderDeviceInformation& info);

    // The steps of the check; each throws a DeviceResult where the check ends.
    bool checkDeviceFirmware(boost::shared_ptr<DeviceITraits> traits, const PackageFirmwareEntry& device, int* kind,
                             QString* versionMessage);
    void confirmUpdate(boost::shared_ptr<DeviceITraits> traits, bool required, const PackageFirmwareEntry& device,
                       const PackageFirmwareEntry& package, int kind, const QString& versionMessage);
    // When the custom job keeps data of an earlier update that did not end for this instrument,
    // writes it back (the custom job's afterUpdate) while the progress dialog says so; throws
    // the failure, with the data still kept. Runs only for an instrument on the firmware this
    // program needs: one on older firmware gets its data back through the update that follows.
    void restorePendingData(DeviceDriver* driver);
    // The update run: ends with the instrument reopened on the packet protocol and Success, or
    // with the driver closed and the first failure.
    DeviceResult updateFirmware(DevicePtr device, DeviceDriver* driver, const BootloaderFirmwarePackage& package,
                                const BootloaderDeviceInformation& newInformation);

    static const char* const MakerWebAddressKey;
    static const char* const DefaultMakerWebAddress;

    // Processes events in 10 ms steps for about the given time, so that the dialog repaints.
    static void waitProcessingEvents(int milliseconds);

signals:
    // An update run created its progress dialog (shown until the run ends).
    void dialogCreated(PackageFirmwareUpdaterDialog* dialog);

private:
    // The end of startCheck's information read.
    void informationRead();
    // Lets go of the read of startCheck (deleted later: this may run in its signal).
    void dropRead();

    // "\nCheck for updates online or visit <address>."
    QString visitText() const;
    // The failure, told that the custom job keeps the instrument's data when it does.
    DeviceResult withKeptData(const DeviceResult& failure, const DevicePtr& device) const;

    QWidget* m_pParent;
    bool m_sendUnlockText;
    boost::shared_ptr<PackageICustomJob> m_customJob;
    QString m_dataSubdirectory;
    QString m_applicationName;
    QString m_makerWebAddress;

    // The check started with startCheck, while its information is read.
    BootloaderInformationRead* m_read;
    DevicePtr m_checkDevice;
    DeviceDriver* m_checkDriver;
    boost::shared_ptr<DeviceITraits> m_checkTraits;
    DoneFunction m_checkDone;
    // completeCheck runs for startCheck: the check cannot stop.
    bool m_completing;
};

typedef boost::shared_ptr<PackageFirmwareUpdater> PackageFirmwareUpdaterPtr;
