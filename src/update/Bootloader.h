#pragma once

#include "device/DeviceResult.h"
#include "update/BootloaderCommRequest.h"

#include <QByteArray>

class DeviceDriver;
class BootloaderIData;
class BootloaderIProgress;
struct BootloaderDeviceInformation;
struct BootloaderInfo;
struct BootloaderSecondaryImage;

// The program's client of the instruments' bootloader command set. Every operation sends its
// requests one after the other through the driver's synchronous exchange on socket 0 (whatever
// protocol is on top there carries them) and returns the first result that is not Success.
// BootloaderInformationRead reads the device information block with posted requests instead;
// it builds its requests and judges their replies with the same calls as
// readDeviceInformation (request, takePageSize, takeInformation).
//
// Writing operations check first what the instrument cannot take (an image with more pages
// than a page selection can address, an information block larger than the page) and refuse it
// before anything is erased or written.
class Bootloader
{
public:
    explicit Bootloader(bool twoBytePageIndex);

    // Pages a page selection can address: 256 with a one-byte index, 65536 with two.
    int maxPageCount() const;

    DeviceResult readDeviceInformation(DeviceDriver* driver, BootloaderDeviceInformation* out,
                                       bool* unlockRequired = nullptr) const;
    DeviceResult enterBootloader(DeviceDriver* driver, bool sendUnlockText) const;
    DeviceResult exitBootloader(DeviceDriver* driver) const;
    DeviceResult exitToSecondaryUpdate(DeviceDriver* driver) const;
    DeviceResult finishSecondaryUpdate(DeviceDriver* driver) const;
    DeviceResult unlockForWrite(DeviceDriver* driver) const;
    DeviceResult writeInformationBlock(DeviceDriver* driver, const BootloaderDeviceInformation& info) const;
    DeviceResult programPrimaryImage(DeviceDriver* driver, BootloaderIData* image, bool pageZeroFirst,
                                     int delayMs) const;
    DeviceResult programSecondaryImage(DeviceDriver* driver, BootloaderSecondaryImage& image,
                                       BootloaderIProgress* progress) const;

    // Asks the instrument for its page size (the application firmware answers too) and refuses
    // an image or an information block it cannot take, so an update can be refused before the
    // bootloader is entered. image may be null.
    DeviceResult checkFitsDevice(DeviceDriver* driver, const BootloaderIData* image,
                                 const BootloaderDeviceInformation& info) const;

    // The error for an image of pageCount pages, or Success when the page index reaches them.
    DeviceResult checkPageCount(int pageCount) const;
    // The error for an information block that does not fit a page of pageSize bytes.
    static DeviceResult checkInformationFits(const BootloaderDeviceInformation& info, int pageSize);

    // A request of this client's command set variant.
    BootloaderCommRequestPtr request(int type, const QByteArray& payload = QByteArray(), int pageSize = 0) const;

    // The page-size answer of a carried-out page-size request: a reply that is not one of its
    // two forms, or a page size of 0, is corrupt data.
    static DeviceResult takePageSize(const BootloaderCommRequest& request, BootloaderInfo* info);
    // The information block of a carried-out information read (a request made with the page
    // size): a page reply that is not whole or not closed by 0xFF 0xFF is corrupt data.
    // Otherwise parses it into out and stores its firmware version in the driver's open Device.
    static DeviceResult takeInformation(const BootloaderCommRequest& request, DeviceDriver* driver,
                                        BootloaderDeviceInformation* out);

    // An unlock text as the instrument takes it: 36 bytes, one per character (0 for a character
    // above 0xFF), cut or filled with zero bytes to 36.
    static QByteArray unlockPayload(const QString& text);

private:
    DeviceResult send(DeviceDriver* driver, int type, const QByteArray& payload = QByteArray()) const;
    // The page-size request; a reply that is not one of its two forms, or a page size of 0,
    // is corrupt data.
    DeviceResult queryInfo(DeviceDriver* driver, BootloaderInfo* info) const;
    QByteArray pageSelection(int index) const;

    int m_variant;
    bool m_twoBytePageIndex;
};
