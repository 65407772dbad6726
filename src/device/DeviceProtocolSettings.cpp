#include "device/DeviceProtocolSettings.h"

const int DeviceProtocolSettings::DefaultReplyTimeoutMs;
const int DeviceProtocolSettings::DefaultFastPollWindowMs;
const int DeviceProtocolSettings::DefaultSocketTimeoutMs;

DeviceProtocolSettings::DeviceProtocolSettings()
    : replyTimeoutMs(DefaultReplyTimeoutMs), fastPollWindowMs(DefaultFastPollWindowMs),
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
    fastPollWindowMs = DefaultFastPollWindowMs;
    socketTimeoutMs = DefaultSocketTimeoutMs;
}
