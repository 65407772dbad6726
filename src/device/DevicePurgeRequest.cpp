/*
 * Sets up the purge request's two waiting times and hands them on to its clones.
 */
#include "device/DevicePurgeRequest.h"

// A ceiling below the quiet span is raised to it: (50, 20) becomes 50 and 50.
DevicePurgeRequest::DevicePurgeRequest(int quietSpanMs, int quietCeilingMs)
    : m_quietSpanMs(qMax(0, quietSpanMs)), m_quietCeilingMs(qMax(quietSpanMs, quietCeilingMs))
{
}

DeviceICommRequestPtr DevicePurgeRequest::clone() const
{
    return DeviceICommRequestPtr(new DevicePurgeRequest(m_quietSpanMs, m_quietCeilingMs));
}
