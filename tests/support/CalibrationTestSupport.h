// What the tests of the calibration dialogs share: a dispatcher that logs what it posts to the
// simulated instrument and can make chosen commands fail or vanish, the state of a dialog's run
// buttons, and a dialog whose runs the test plays itself.
#pragma once

#include "FrontEndTestSupport.h"
#include "TestWait.h"

#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "plot/PlotDataStream.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPushButton>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

namespace CalibrationTestSupport {

template <class Dispatcher>
class PostLog : public Dispatcher
{
public:
    // Forward: posted to the driver. Fail: refused with an error, as without an instrument.
    // Swallow: reported as posted, but never carried out (no reply ever comes).
    enum Fate { Forward, Fail, Swallow };

    PostLog()
    {
        QObject::connect(this, &TarsilRequestDispatcherBase::requestAnswered, this, [this](int id, bool failed) {
            for (const DeviceICommRequestPtr& request : requests) {
                if (request->id() == id && !failed)
                    answered << request;
            }
        });
    }

    int count(int command) const { return commands.count(command); }

    // The requests of the command whose replies were handled with success, in order: the
    // instrument had carried them out (and everything posted before them).
    QList<DeviceICommRequestPtr> answers(int command) const
    {
        QList<DeviceICommRequestPtr> found;
        for (const DeviceICommRequestPtr& request : answered) {
            if (quint8(request->command()) == command)
                found << request;
        }
        return found;
    }

    QList<int> commands;
    QList<DeviceICommRequestPtr> requests;
    QList<DeviceICommRequestPtr> answered;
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

// A calibration dialog on a data stream whose runs the test plays itself: the dispatcher
// records what it would send (nothing reaches an instrument) and each run gets the samples the
// test hands to the dialog. The test prepares the Document, then calls open().
template <class Document, class Dispatcher, class Interpreter, class Dialog>
struct HeadlessDialog
{
    typedef FrontEndTestSupport::Recording<Dispatcher> RecordingDispatcher;

    HeadlessDialog()
        : dispatcher(boost::make_shared<RecordingDispatcher>()), interpreter(boost::make_shared<Interpreter>())
    {
        dispatcher->setDocument(&document);
        stream.setDispatcher(dispatcher);
        stream.setInterpreter(interpreter);
    }
    ~HeadlessDialog() { dialog.reset(); }

    void open() { dialog.reset(new Dialog(nullptr, &document, dispatcher, &stream, interpreter)); }

    // Waits for the dialog's next run and counts it; false when none starts at all.
    bool nextRun()
    {
        if (!QTest::qWaitFor([this] { return stream.state() == PlotDataStream::WaitingForData; }, TestWait::LimitMs))
            return false;
        ++runs;
        return true;
    }

    Document document;
    boost::shared_ptr<RecordingDispatcher> dispatcher;
    boost::shared_ptr<Interpreter> interpreter;
    PlotDataStream stream;
    std::unique_ptr<Dialog> dialog;
    int runs = 0;
};

} // namespace CalibrationTestSupport
