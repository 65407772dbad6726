#include "device/DeviceProtocolSettings.h"

const int DeviceProtocolSettings::DefaultReplyTimeoutMs;
const int DeviceProtocolSettings::DefaultIdleWaitMs;
const int DeviceProtocolSettings::DefaultSocketTimeoutMs;

DeviceProtocolSettings::DeviceProtocolSettings()
    : replyTimeoutMs(DefaultReplyTimeoutMs), idleWaitMs(DefaultIdleWaitMs),
      socketTimeoutMs(DefaultSocketTimeoutMs)
{
}

DeviceProtocolSettings& DeviceProtocolSettings::instance()
{
    static DeviceProtocolSettings settings;
    return settings;
}

void DeviceProtocolSettings::restoreDefaults()
{
    replyTimeoutMs = DefaultReplyTimeoutMs;
    idleWaitMs = DefaultIdleWaitMs;
    socketTimeoutMs = DefaultSocketTimeoutMs;
}
