// What the tests of the supply calibration dialogs share: a dispatcher that logs what it posts
// to the simulated supply and can make chosen commands fail or vanish, and the state of a
// dialog's run buttons.
#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPushButton>

namespace CalibrationTestSupport {

template <class Dispatcher>
class PostLog : public Dispatcher
{
public:
    // Forward: posted to the driver. Fail: refused with an error, as without an instrument.
    // Swallow: reported as posted, but never carried out (no reply ever comes).
    enum Fate { Forward, Fail, Swallow };

    int count(int command) const { return commands.count(command); }

    QList<int> commands;
    QList<DeviceICommRequestPtr> requests;
    QHash<int, Fate> fates;

protected:
    DeviceResult postRequest(const DeviceICommRequestPtr& request) override
    {
        const int command = quint8(request->command());
        commands << command;
        requests << request;
        switch (fates.value(command, Forward)) {
        case Fail:
            return DeviceResult::error(QStringLiteral("No device is open"));
        case Swallow:
            return DeviceResult();
        default:
            return Dispatcher::postRequest(request);
        }
    }
};

// All run buttons of the dialog enabled, and as many as expected.
inline bool buttonsEnabled(const QDialog& dialog, int expected)
{
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (!button->isEnabled())
            return false;
    }
    return buttons.size() == expected;
}

} // namespace CalibrationTestSupport
