#include "update/TarsilPackageCustomJob.h"

#include "device/DeviceDriver.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"

namespace {

// Runs the read request and answers its reply, which must be a whole block.
template <class Request>
QByteArray readBlock(DeviceDriver* driver, char command, int length)
{
    boost::shared_ptr<Request> request(new Request(command));
    const DeviceResult result = driver->exchange(request, 0);
    if (!result.isOk())
        throw DeviceResult(QStringLiteral("Unable to read the calibration data of the device: %1")
                               .arg(result.message()),
                           DeviceResult::Error, DeviceResult::SourceProgram, 0);
    const QByteArray reply = request->returnData();
    if (reply.size() != length)
        throw DeviceResult::error(QStringLiteral("Unable to read the calibration data of the device: "
                                                 "the reply holds %1 bytes instead of %2.")
                                      .arg(reply.size())
                                      .arg(length));
    return reply;
}

template <class Request>
void writeBlock(DeviceDriver* driver, char command, const QByteArray& block)
{
    boost::shared_ptr<Request> request(new Request(command));
    request->setPayload(block);
    driver->exchange(request, 0);
}

} // namespace

TarsilPackageCustomJob::TarsilPackageCustomJob() : m_pending(None) {}

TarsilPackageCustomJob::~TarsilPackageCustomJob() {}

TarsilPackageCustomJob::Model TarsilPackageCustomJob::modelOf(DeviceDriver* driver)
{
    const DevicePtr device = driver->device();
    if (!device)
        return None;
    const DeviceProductId id = device->productId();
    if (id.variant != 1)
        return None;
    switch (id.productCode) {
    case 4:
        return TarsilI;
    case 8:
        return TarsilII;
    case 15:
        return QuorinAlto;
    default:
        return None;
    }
}

void TarsilPackageCustomJob::beforeUpdate(DeviceDriver* driver)
{
    m_pending = None;
    switch (modelOf(driver)) {
    case TarsilI:
        m_tarsilIUserData = Tarsil_I_DriverUserData(
            readBlock<Tarsil_I_DriverCommRequest>(driver, 0x44, Tarsil_I_DriverUserData::BlockLength));
        m_pending = TarsilI;
        break;
    case TarsilII:
        m_tarsilIIUserData = Tarsil_II_DriverUserData(
            readBlock<Tarsil_II_DriverCommRequest>(driver, 0x48, Tarsil_II_DriverUserData::BlockLength));
        m_pending = TarsilII;
        break;
    case QuorinAlto:
        m_quorinAltoUserData = QuorinDriver_Alto_UserData(
            readBlock<QuorinDriver_Alto_CommRequest>(driver, 0x45, QuorinDriver_Alto_UserData::BlockSize));
        m_pending = QuorinAlto;
        break;
    case None:
        break;
    }
}

void TarsilPackageCustomJob::afterUpdate(DeviceDriver* driver)
{
    const Model model = modelOf(driver);
    const Model pending = m_pending;
    m_pending = None;
    if (model != pending)
        return;
    switch (model) {
    case TarsilI:
        writeBlock<Tarsil_I_DriverCommRequest>(driver, 0x25, m_tarsilIUserData.toRawData());
        break;
    case TarsilII:
        writeBlock<Tarsil_II_DriverCommRequest>(driver, 0x29, m_tarsilIIUserData.toRawData());
        break;
    case QuorinAlto:
        writeBlock<QuorinDriver_Alto_CommRequest>(driver, 0x25, m_quorinAltoUserData.toRawData());
        break;
    case None:
        break;
    }
}
