#pragma once

#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "update/PackageICustomJob.h"

#include <QString>

#include <boost/shared_ptr.hpp>

// Keeps the calibration of a Tarsil I (4, 1), a Tarsil II (8, 1) and a Quorin Alto or Basso
// (15, 1) across a firmware update: reads the user-data block before the bootloader is entered
// and writes it back once the new firmware runs. Other instruments are left alone.
//
// The bootloader may erase the block while it programs, and the instrument may be unplugged (or
// the program end) before the block is written back. So the block read is first stored in a
// file of its own per serial number (written whole or not at all), and that file is removed only
// once the instrument confirmed the write-back. While such a file waits, it is the instrument's
// calibration: the next update run takes it instead of reading the instrument again (which may
// hold an erased block by then), and the firmware check writes it back at the next connection
// (hasPendingData, then afterUpdate).
//
// The files lie in a folder of their own, beside the update data rather than in it, since a
// repository import clears the update data folder and fills it from the archive. Each holds a
// fixed header, the serial number, the product identity and the block as read, with a CRC-32; a
// file that is damaged or names another serial number or identity is never written to an
// instrument. Only a regular file counts (PackageStoredFile): a symbolic link, a FIFO or another
// non-regular entry under the name is as good as no file, is never followed nor waited on, and
// the next copy stored replaces the entry itself.
//
// A block that cannot be read whole (and has no waiting copy), or that cannot be stored, ends the
// update before the bootloader (by throwing the failure), so the calibration is never rewritten
// from a block that was not read from the same instrument.
class TarsilPackageCustomJob : public PackageICustomJob
{
public:
    // directory: where the blocks wait for their write-back.
    explicit TarsilPackageCustomJob(const QString& directory = defaultDirectory());
    ~TarsilPackageCustomJob() override;

    void beforeUpdate(DeviceDriver* driver) override;
    // Writes the block this run read or, when it read none, a block an earlier run left for the
    // instrument; throws when the instrument does not confirm the write (the file stays).
    void afterUpdate(DeviceDriver* driver) override;
    bool hasPendingData(const DevicePtr& device) const override;

    // The generic data location + "/Orvane/TarsilCalibration" (on Linux
    // ~/.local/share/Orvane/TarsilCalibration).
    static QString defaultDirectory();
    QString directory() const { return m_directory; }
    // The file of the instrument with this serial number: the serial number with every byte
    // other than a letter or digit written as "_" and two hexadecimal digits, then ".cal".
    QString pendingPath(const QString& serialNumber) const;

private:
    enum Model { None, TarsilI, TarsilII, QuorinAlto };

    static Model modelOf(const DevicePtr& device);
    static int blockLength(Model model);

    // The stored block of the device; empty when there is none that is whole and its own.
    QByteArray readPending(const DevicePtr& device, Model model) const;
    // Stores the block, or throws.
    void storePending(const DevicePtr& device, const QByteArray& block) const;
    void keep(Model model, const QByteArray& block);

    Tarsil_I_DriverUserData m_tarsilIUserData;
    Tarsil_II_DriverUserData m_tarsilIIUserData;
    QuorinDriver_Alto_UserData m_quorinAltoUserData;
    QString m_directory;
    // The model and serial number whose block the current run holds; None when it holds none.
    Model m_pending;
    QString m_pendingSerial;
};

typedef boost::shared_ptr<TarsilPackageCustomJob> TarsilPackageCustomJobPtr;
