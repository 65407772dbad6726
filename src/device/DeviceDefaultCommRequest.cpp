/*
 * Gives each request its id and its finished state, and answers the remaining hooks with neutral
 * defaults that a derived class overrides where it needs more.
 */
#include "device/DeviceDefaultCommRequest.h"

#include <QMutexLocker>

#include <atomic>

namespace {
std::atomic<int> g_lastRequestId(0);
}

int DeviceDefaultCommRequest::nextId()
{
    return ++g_lastRequestId;
}

DeviceDefaultCommRequest::DeviceDefaultCommRequest() : m_id(nextId()), m_finished(false) {}

DeviceDefaultCommRequest::DeviceDefaultCommRequest(const DeviceDefaultCommRequest&)
    : DeviceICommRequest(), m_id(nextId()), m_finished(false)
{
}

DeviceDefaultCommRequest::~DeviceDefaultCommRequest() {}

bool DeviceDefaultCommRequest::isType(int) const
{
    return false;
}

// Takes no lock, so the data must be stored before finish(); a thread that has seen isFinished()
// return true can then read it.
void DeviceDefaultCommRequest::setReturnData(const QByteArray& data)
{
    m_returnData = data;
}

QByteArray DeviceDefaultCommRequest::returnData() const
{
    return m_returnData;
}

bool DeviceDefaultCommRequest::hasCustomReply() const
{
    return false;
}

DeviceResult DeviceDefaultCommRequest::parseReply(const QByteArray&)
{
    return DeviceResult();
}

DeviceResult DeviceDefaultCommRequest::readReply(DeviceISocketPtr)
{
    return DeviceResult();
}

int DeviceDefaultCommRequest::id() const
{
    return m_id;
}

void DeviceDefaultCommRequest::finish(const DeviceResult& result)
{
    // Result and flag change under one lock, so whoever sees the flag set also finds the matching
    // result.
    QMutexLocker lock(&m_mutex);
    m_result = result;
    m_finished = true;
}

bool DeviceDefaultCommRequest::isFinished() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished;
}

DeviceResult DeviceDefaultCommRequest::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

// Null here: a request can be cloned only if its own class overrides this.
DeviceICommRequestPtr DeviceDefaultCommRequest::clone() const
{
    return DeviceICommRequestPtr();
}
