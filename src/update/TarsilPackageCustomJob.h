#pragma once

#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "update/PackageICustomJob.h"

#include <boost/shared_ptr.hpp>

// Keeps the calibration of a Tarsil I (4, 1), a Tarsil II (8, 1) and a Quorin Alto or Basso
// (15, 1) across a firmware update: reads the user-data block before the bootloader is entered
// and writes it back once the new firmware runs. Other instruments are left alone.
//
// A block that cannot be read whole ends the update before the bootloader (by throwing the
// failure), so the calibration is never rewritten from a block that was not read from the same
// instrument in the same update; afterUpdate writes only a block its own run read.
class TarsilPackageCustomJob : public PackageICustomJob
{
public:
    TarsilPackageCustomJob();
    ~TarsilPackageCustomJob() override;

    void beforeUpdate(DeviceDriver* driver) override;
    void afterUpdate(DeviceDriver* driver) override;

private:
    enum Model { None, TarsilI, TarsilII, QuorinAlto };

    static Model modelOf(DeviceDriver* driver);

    Tarsil_I_DriverUserData m_tarsilIUserData;
    Tarsil_II_DriverUserData m_tarsilIIUserData;
    QuorinDriver_Alto_UserData m_quorinAltoUserData;
    // The model whose block the current run read; None when nothing waits to be written back.
    Model m_pending;
};

typedef boost::shared_ptr<TarsilPackageCustomJob> TarsilPackageCustomJobPtr;
