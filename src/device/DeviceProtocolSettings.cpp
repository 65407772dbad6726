/*
 * Keeps one process-wide set of time-outs, each an independent atomic.
 */
#include "device/DeviceProtocolSettings.h"

// The class only declares these constants; binding one to a reference needs the definition here.
const int DeviceProtocolSettings::DefaultReplyTimeoutMs;
const int DeviceProtocolSettings::DefaultIdleWaitMs;
const int DeviceProtocolSettings::DefaultSocketTimeoutMs;

DeviceProtocolSettings::DeviceProtocolSettings()
    : replyTimeoutMs(DefaultReplyTimeoutMs), idleWaitMs(DefaultIdleWaitMs),
      socketTimeoutMs(DefaultSocketTimeoutMs), m_idleWaitDefaultMs(DefaultIdleWaitMs)
{
}

DeviceProtocolSettings& DeviceProtocolSettings::instance()
{
    // Initialised once, even when several threads make the first call together.
    static DeviceProtocolSettings settings;
    return settings;
}

void DeviceProtocolSettings::restoreDefaults()
{
    replyTimeoutMs = DefaultReplyTimeoutMs;
    // After setIdleWaitDefault(60000) this puts back 60000, not 1000.
    idleWaitMs = m_idleWaitDefaultMs.load();
    socketTimeoutMs = DefaultSocketTimeoutMs;
}

void DeviceProtocolSettings::setIdleWaitDefault(int ms)
{
    m_idleWaitDefaultMs = ms;
    idleWaitMs = ms;
}
