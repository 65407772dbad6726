/*
 * Carries out firmware updates on an instrument as sequences of single commands. Work on the
 * primary image or the information block starts by asking for the page size: the answer sets how
 * the data is cut, what is refused, and whether the write unlock has to go first. Primary pages
 * are then selected, filled and committed one by one, while secondary pages come ready made from
 * the image together with the sector erases they need. The object keeps no progress between calls,
 * so entering the bootloader, writing and leaving it in the right order is up to the caller.
 */
#include "update/Bootloader.h"

#include "device/DeviceDriver.h"
#include "update/BootloaderCommRequest.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderIData.h"
#include "update/BootloaderInfo.h"
#include "update/BootloaderIProgress.h"
#include "update/BootloaderSecondaryImage.h"
#include "update/BootloaderSecretSettings.h"

#include <QThread>
#include <QtMath>

namespace {

const int kUnlockTextLength = 36;
const int kMaxSecondaryPages = 65536; // the page index is 16 bits

DeviceResult corruptData()
{
    return DeviceResult::error(QStringLiteral("Data from device is corrupt"));
}

} // namespace

// The variant is fixed at 1, so every request of this client takes its command byte from that row
// of the table; only the width of the page index differs between instances.
Bootloader::Bootloader(bool twoBytePageIndex) : m_variant(1), m_twoBytePageIndex(twoBytePageIndex)
{
}

int Bootloader::maxPageCount() const
{
    return m_twoBytePageIndex ? 65536 : 256;
}

BootloaderCommRequestPtr Bootloader::request(int type, const QByteArray& payload, int pageSize) const
{
    return BootloaderCommRequest::make(m_variant, type, payload, pageSize);
}

// The request is dropped after the exchange, so this suits commands of which only the result
// matters. Reads keep their own pointer to the request, because the reply data is stored in it.
DeviceResult Bootloader::send(DeviceDriver* driver, int type, const QByteArray& payload) const
{
    return driver->exchange(request(type, payload), 0);
}

DeviceResult Bootloader::takePageSize(const BootloaderCommRequest& request, BootloaderInfo* info)
{
    const QByteArray reply = request.returnData();
    if (!BootloaderInfo::isWellFormed(reply))
        return corruptData();
    *info = BootloaderInfo(reply);
    // Refused here so that later steps can cut an image into pages of this size without a check of
    // their own.
    if (info->pageSize <= 0)
        return corruptData();
    return DeviceResult();
}

DeviceResult Bootloader::takeInformation(const BootloaderCommRequest& request, DeviceDriver* driver,
                                         BootloaderDeviceInformation* out)
{
    if (!request.hasValidPageReply())
        return corruptData();
    *out = BootloaderDeviceInformation::parse(request.returnData());
    // A whole page that holds no information block parses to a default record, so the version
    // stored is then 0.0 and the read still succeeds.
    if (driver && driver->device())
        driver->device()->setFirmwareVersion(out->version());
    return DeviceResult();
}

DeviceResult Bootloader::queryInfo(DeviceDriver* driver, BootloaderInfo* info) const
{
    const BootloaderCommRequestPtr query = request(BootloaderCommRequest::TypePageSize);
    const DeviceResult result = driver->exchange(query, 0);
    if (!result.isOk())
        return result;
    return takePageSize(*query, info);
}

// The high byte goes first: index 300 (0x012C) gives 01 2C. With a one-byte index only 2C would
// remain, which selects page 44, so checkPageCount has to pass before pages are selected.
QByteArray Bootloader::pageSelection(int index) const
{
    QByteArray payload;
    if (m_twoBytePageIndex)
        payload.append(char((index >> 8) & 0xFF));
    payload.append(char(index & 0xFF));
    return payload;
}

QByteArray Bootloader::unlockPayload(const QString& text)
{
    // Starting from 36 zero bytes does the padding: the text "AB" gives 41 42 and 34 zeros.
    QByteArray payload(kUnlockTextLength, '\0');
    for (int i = 0; i < qMin(text.size(), kUnlockTextLength); ++i) {
        const ushort c = text.at(i).unicode();
        payload[i] = c > 0xFF ? '\0' : char(c);
    }
    return payload;
}

// Compares a count, not an index: with a one-byte index 256 pages pass, since the last one is 255,
// and 257 are refused.
DeviceResult Bootloader::checkPageCount(int pageCount) const
{
    if (pageCount <= maxPageCount())
        return DeviceResult();
    return DeviceResult::error(
        QStringLiteral("The firmware image needs %1 pages, more than the bootloader can address (%2).")
            .arg(pageCount)
            .arg(maxPageCount()));
}

DeviceResult Bootloader::checkInformationFits(const BootloaderDeviceInformation& info, int pageSize)
{
    if (info.fitsPage(pageSize))
        return DeviceResult();
    // The size reported is the one that fitsPage compares. A block without secondaries has 76
    // bytes of content, but on a page of 64 bytes the message asks for 100, the least that can be
    // read back.
    return DeviceResult::error(
        QStringLiteral("The device information block needs %1 bytes, more than the device's page of %2 bytes holds.")
            .arg(qMax(info.blockSize(), int(BootloaderDeviceInformation::MinimumBlockSize)))
            .arg(pageSize));
}

// Makes the same checks as programPrimaryImage and writeInformationBlock. Those repeat them with a
// page size queried anew, so passing here does not replace their own checks.
DeviceResult Bootloader::checkFitsDevice(DeviceDriver* driver, const BootloaderIData* image,
                                         const BootloaderDeviceInformation& info) const
{
    BootloaderInfo bootInfo;
    DeviceResult result = queryInfo(driver, &bootInfo);
    if (!result.isOk())
        return result;
    if (image) {
        result = checkPageCount(image->pageCount(bootInfo.pageSize));
        if (!result.isOk())
            return result;
    }
    return checkInformationFits(info, bootInfo.pageSize);
}

DeviceResult Bootloader::readDeviceInformation(DeviceDriver* driver, BootloaderDeviceInformation* out,
                                               bool* unlockRequired) const
{
    driver->purge();

    BootloaderInfo info;
    DeviceResult result = queryInfo(driver, &info);
    if (!result.isOk())
        return result;
    // Set before the block is read, so the caller has this answer even when a later step fails.
    if (unlockRequired)
        *unlockRequired = info.unlockRequired;

    result = send(driver, BootloaderCommRequest::TypeSelectInformation);
    if (!result.isOk())
        return result;

    // The page size given here makes the request expect the page plus its two closing bytes. With
    // a size of 0 takeInformation would refuse the reply as corrupt.
    const BootloaderCommRequestPtr page =
        request(BootloaderCommRequest::TypeReadInformation, QByteArray(), info.pageSize);
    result = driver->exchange(page, 0);
    if (!result.isOk())
        return result;
    return takeInformation(*page, driver, out);
}

// The unlock text, when asked for, has to be accepted first; if it fails, the enter command is not
// sent.
DeviceResult Bootloader::enterBootloader(DeviceDriver* driver, bool sendUnlockText) const
{
    if (sendUnlockText) {
        const DeviceResult result = send(driver, BootloaderCommRequest::TypeEnterUnlock,
                                         unlockPayload(BootloaderSecretSettings().enterUnlockText()));
        if (!result.isOk())
            return result;
    }
    return send(driver, BootloaderCommRequest::TypeEnterBootloader);
}

DeviceResult Bootloader::exitBootloader(DeviceDriver* driver) const
{
    return send(driver, BootloaderCommRequest::TypeExitBootloader);
}

DeviceResult Bootloader::exitToSecondaryUpdate(DeviceDriver* driver) const
{
    return send(driver, BootloaderCommRequest::TypeExitToSecondaryUpdate);
}

// programSecondaryImage does not send this command, so ending a secondary update remains a
// separate step for the caller.
DeviceResult Bootloader::finishSecondaryUpdate(DeviceDriver* driver) const
{
    return send(driver, BootloaderCommRequest::TypeFinishSecondary);
}

// Sends the text whether or not the instrument asks for it; the writing methods call this only
// when unlockRequired is set. A write without a needed unlock is answered with status 3, see
// checkStatus.
DeviceResult Bootloader::unlockForWrite(DeviceDriver* driver) const
{
    return send(driver, BootloaderCommRequest::TypeWriteUnlock,
                unlockPayload(BootloaderSecretSettings().writeUnlockText()));
}

DeviceResult Bootloader::writeInformationBlock(DeviceDriver* driver,
                                               const BootloaderDeviceInformation& information) const
{
    BootloaderInfo info;
    DeviceResult result = queryInfo(driver, &info);
    if (!result.isOk())
        return result;
    // Has to come before toBlock, which does not shorten a block that is longer than the page.
    result = checkInformationFits(information, info.pageSize);
    if (!result.isOk())
        return result;

    if (info.unlockRequired) {
        result = unlockForWrite(driver);
        if (!result.isOk())
            return result;
    }
    // The block travels with the same write command as an image page. The store command after it,
    // in place of a page selection and a commit, is what makes it the information block.
    result = send(driver, BootloaderCommRequest::TypeWriteData, information.toBlock(info.pageSize));
    if (!result.isOk())
        return result;
    return send(driver, BootloaderCommRequest::TypeStoreInformation);
}

DeviceResult Bootloader::programPrimaryImage(DeviceDriver* driver, BootloaderIData* image, bool pageZeroFirst,
                                             int delayMs) const
{
    BootloaderInfo info;
    DeviceResult result = queryInfo(driver, &info);
    if (!result.isOk())
        return result;
    const int pageSize = info.pageSize;
    const int pageCount = image->pageCount(pageSize);
    // Checked before the erase, so an image that is too large leaves the instrument's present
    // firmware in place.
    result = checkPageCount(pageCount);
    if (!result.isOk())
        return result;

    if (info.unlockRequired) {
        result = unlockForWrite(driver);
        if (!result.isOk())
            return result;
    }
    result = send(driver, BootloaderCommRequest::TypeErase);
    if (!result.isOk())
        return result;
    // Gives the instrument time after the erase before the next command; 0 means no wait.
    if (delayMs != 0)
        QThread::msleep(ulong(delayMs));

    // Writes one page in three commands that depend on each other: select the target, send the
    // data, commit it. A failure skips the remaining ones, so data that was not accepted is never
    // committed.
    auto writePage = [&](int index) {
        DeviceResult r = send(driver, BootloaderCommRequest::TypeSelectPage, pageSelection(index));
        if (r.isOk())
            r = send(driver, BootloaderCommRequest::TypeWriteData, image->page(pageSize, index));
        if (r.isOk())
            r = send(driver, BootloaderCommRequest::TypeCommitPage);
        return r;
    };

    // Page 0 is written once on its own and then erased again. An image of 3 pages gives the order
    // erase, 0, erase, 0, 1, 2.
    if (pageZeroFirst) {
        result = writePage(0);
        if (result.isOk())
            result = send(driver, BootloaderCommRequest::TypeErase);
        if (!result.isOk())
            return result;
        if (delayMs != 0)
            QThread::msleep(ulong(delayMs));
    }

    // Starts at 0 in both cases, because the second erase has also removed the page written ahead.
    for (int i = 0; i < pageCount; ++i) {
        result = writePage(i);
        if (!result.isOk())
            return result;
    }
    return DeviceResult();
}

DeviceResult Bootloader::programSecondaryImage(DeviceDriver* driver, BootloaderSecondaryImage& image,
                                               BootloaderIProgress* progress) const
{
    const int pageCount = image.pageCount();
    if (pageCount > kMaxSecondaryPages)
        return DeviceResult::error(
            QStringLiteral("The secondary image %1 needs %2 pages, more than the instrument can address (%3).")
                .arg(image.descriptor.name)
                .arg(pageCount)
                .arg(kMaxSecondaryPages));

    DeviceResult result = send(driver, BootloaderCommRequest::TypeBeginSecondary);
    if (!result.isOk())
        return result;

    for (int i = 0; i < pageCount; ++i) {
        // Counts the page in hand as done, so the last one shows 100: three pages give 33, 67 and
        // 100. With no pages the loop does not run and nothing is divided by 0.
        const int percent = qRound((i + 1) * 100.0 / pageCount);
        bool eraseNeeded = false;
        quint16 sector = 0;
        const QByteArray payload = image.page(i, &eraseNeeded, &sector);
        // The image tells when a page needs its sector erased. The erase must go out before the
        // page, or it would wipe the data just written.
        if (eraseNeeded) {
            if (progress)
                progress->setProgress(QStringLiteral("Erasing sector %1").arg(sector), percent);
            QByteArray sectorPayload;
            // The sector number goes low byte first, the reverse of pageSelection: sector 0x0102
            // is sent as 02 01.
            sectorPayload.append(char(sector & 0xFF));
            sectorPayload.append(char(sector >> 8));
            result = send(driver, BootloaderCommRequest::TypeSecondaryErase, sectorPayload);
            if (!result.isOk())
                return result;
        }
        if (progress)
            progress->setProgress(QStringLiteral("Writing page %1").arg(i), percent);
        result = send(driver, BootloaderCommRequest::TypeSecondaryPage, payload);
        if (!result.isOk())
            return result;
    }
    // Reached only when all pages were accepted; an early return leaves the progress display
    // unfinished.
    if (progress)
        progress->finish();
    return DeviceResult();
}
