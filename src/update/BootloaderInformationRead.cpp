#include "update/BootloaderInformationRead.h"

#include "device/DeviceDriver.h"
#include "device/DevicePurgeRequest.h"
#include "device/DeviceRequestEvent.h"
#include "update/Bootloader.h"
#include "update/BootloaderInfo.h"

BootloaderInformationRead::BootloaderInformationRead(DeviceDriver* driver, int settleMs, QObject* parent)
    : QObject(parent), m_driver(driver), m_settleMs(settleMs), m_stopOnExitFailure(false), m_step(Idle),
      m_pageSize(0), m_unlockRequired(false)
{
    m_timer.setSingleShot(true);
    // The settle time is a least wait for the instrument: a coarse timer may end it early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BootloaderInformationRead::onTimer);
}

BootloaderInformationRead::~BootloaderInformationRead() = default;

void BootloaderInformationRead::start()
{
    cancel();
    m_result = DeviceResult();
    m_exitResult = DeviceResult();
    m_information = BootloaderDeviceInformation();
    m_pageSize = 0;
    m_unlockRequired = false;
    m_reads = 0;

    purge();
    post(Bootloader(false).request(BootloaderCommRequest::TypeExitBootloader), Exiting);
}

void BootloaderInformationRead::cancel()
{
    m_timer.stop();
    m_request.reset();
    m_step = Idle;
}

void BootloaderInformationRead::purge()
{
    // In the worker's turn, between two packets. On a serial line the rest of a packet still on
    // its way follows it (an instrument that still streams, a run the last connection left
    // going): the protocol takes nothing for a packet until the reply to the next request.
    // A post that fails says so with the request that follows.
    m_driver->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr, 0);
}

void BootloaderInformationRead::post(const BootloaderCommRequestPtr& request, Step step)
{
    const DeviceResult posted = m_driver->post(request, this, 0);
    if (!posted.isOk()) {
        if (step == Exiting)
            m_exitResult = posted;
        finish(posted);
        return;
    }
    m_request = request;
    m_step = step;
}

void BootloaderInformationRead::finish(const DeviceResult& result)
{
    m_request.reset();
    m_result = result;
    m_step = Finishing;
    m_timer.start(0);
}

void BootloaderInformationRead::onTimer()
{
    if (m_step == Settling) {
        readInformation();
    } else if (m_step == Finishing) {
        m_step = Idle;
        emit finished(); // last: a slot may cancel, start again or delete the object later
    }
}

void BootloaderInformationRead::failRead(const DeviceResult& result)
{
    if (m_reads >= m_tries) {
        finish(result);
        return;
    }
    // Bytes that were no reply broke the link's stream: it is taken up again, and the next try
    // reads it anew from its purge.
    m_driver->resumeFailedLink(0);
    readInformation();
}

void BootloaderInformationRead::readInformation()
{
    ++m_reads;
    // As Bootloader::readDeviceInformation: nothing the instrument sent before counts.
    purge();
    post(Bootloader(false).request(BootloaderCommRequest::TypePageSize), QueryingPageSize);
}

void BootloaderInformationRead::customEvent(QEvent* event)
{
    if (int(event->type()) != DeviceRequestEvent::EventType) {
        QObject::customEvent(event);
        return;
    }
    const DeviceRequestEvent* reply = static_cast<const DeviceRequestEvent*>(event);
    // The reply of a cancelled or earlier run, or of a step already passed.
    if (!m_request || reply->request() != m_request)
        return;
    const BootloaderCommRequestPtr request = m_request;
    m_request.reset();
    const DeviceResult result = reply->result();
    const Bootloader bootloader(false);

    switch (m_step) {
    case Exiting:
        m_exitResult = result;
        if (!result.isOk() && m_stopOnExitFailure) {
            finish(result);
        } else if (m_settleMs > 0) {
            m_step = Settling;
            m_timer.start(m_settleMs);
        } else {
            readInformation();
        }
        return;
    case QueryingPageSize: {
        if (!result.isOk()) {
            failRead(result);
            return;
        }
        BootloaderInfo info;
        const DeviceResult taken = Bootloader::takePageSize(*request, &info);
        if (!taken.isOk()) {
            failRead(taken);
            return;
        }
        m_pageSize = info.pageSize;
        m_unlockRequired = info.unlockRequired;
        post(bootloader.request(BootloaderCommRequest::TypeSelectInformation), SelectingInformation);
        return;
    }
    case SelectingInformation:
        if (!result.isOk()) {
            failRead(result);
            return;
        }
        post(bootloader.request(BootloaderCommRequest::TypeReadInformation, QByteArray(), m_pageSize),
             ReadingInformation);
        return;
    case ReadingInformation: {
        if (!result.isOk()) {
            failRead(result);
            return;
        }
        const DeviceResult taken = Bootloader::takeInformation(*request, m_driver, &m_information);
        if (taken.isOk())
            finish(taken);
        else
            failRead(taken);
        return;
    }
    case Idle:
    case Settling:
    case Finishing:
        return;
    }
}
