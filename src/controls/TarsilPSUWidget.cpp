/*
 * Connects one supply's Document, its controls and the request dispatcher. Each constructor serves
 * one model: it stores the Document, has the model's layout build the controls, registers as
 * observer of the supply state and starts a poll that rearms itself. Edits reach the Document
 * through the bindings, and the slots then encode what the Document holds and send it. Replies
 * come back as stateChanged(), which updates the status label and the "State" property of the
 * switches; that property decides which command the next press sends.
 */
#include "controls/TarsilPSUWidget.h"

#include "controls/TarsilPSUAltoLayout.h"
#include "controls/TarsilPSUCalmaLayout.h"
#include "controls/TarsilPSUGenericLayout.h"
#include "controls/TarsilPSULayoutParts.h"
#include "controls/TarsilPSUOndoLayout.h"
#include "controls/TarsilPSUTrioLayout.h"
#include "controls/TarsilPSUWavoLayout.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "ui/UIDialogs.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace {

// Milliseconds between a poll and the next one. The timers are single shots armed again by each
// poll slot.
const int PollInterval = 200;

// What the status label says while the supply's state was not read at this connection.
const QString StateNotReadNote = QStringLiteral("State not read");
const QString StateNotReadExplanation =
    QStringLiteral("The supply's state was not read at this connection yet: what it measures shows once it answers.");

// A request of the family with its command byte and payload. Edits and presses go without
// owner: nothing is dropped as a duplicate, and the result is not looked at (the state poll
// shows what happened).
template <class Request>
void send(const boost::shared_ptr<TarsilRequestDispatcherBase>& dispatcher, Request* request,
          const QByteArray& payload = QByteArray(), const void* owner = nullptr)
{
    // Taking ownership first means the request is freed even when there is no dispatcher to hand
    // it to.
    boost::shared_ptr<Request> owned(request);
    if (!payload.isEmpty())
        owned->setPayload(payload);
    if (dispatcher)
        dispatcher->sendRequest(owned, owner);
}

// A state poll goes with the panel as owner: while a supply leaves one unanswered (until the
// driver gives up on it), the next polls are dropped instead of queueing up behind it.
template <class Request>
void poll(const boost::shared_ptr<TarsilRequestDispatcherBase>& dispatcher, Request* request, const void* panel)
{
    // The empty payload is spelled out only to reach the owner parameter behind it; send() then
    // leaves the request's payload alone.
    send(dispatcher, request, QByteArray(), panel);
}

// The assertion stops a debug build. In a release build the null pointer is passed through, and
// the calling slot returns on it.
const Tarsil_QuorinAlto_Document* checked(const Tarsil_QuorinAlto_Document* document)
{
    Q_ASSERT_X(document, "TarsilPSUWidget", "an Alto slot on a panel without an Alto Document");
    return document;
}

} // namespace

// Every constructor calls this before anything else. The Documents of the other five models stay
// null, which is how the destructor knows what to unregister from. It has to run before the layout
// is built, because the layout fills in the status label and a later call would wipe it.
void TarsilPSUWidget::initMembers()
{
    m_pQuorinAltoDocument = nullptr;
    m_pQuorinGenericDocument = nullptr;
    m_pQuorinTrioDocument = nullptr;
    m_pQuorinCalmaDocument = nullptr;
    m_pQuorinWavoDocument = nullptr;
    m_pQuorinOndoDocument = nullptr;
    m_pStatusLabel = nullptr;
    m_pModePages = nullptr;
    m_dcPageIndex = -1;
    m_sweepPageIndex = -1;
}

// ---------------------------------------------------------------------------------------------
// Alto and Basso

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream,
                                 const TarsilPSUWidgetSettings* settings)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinAltoDocument = document;
    Q_ASSERT(document);
    // The set point in the form the supply would receive, with calibration and polarity worked in.
    // Comparing it before and after the build shows whether creating the controls changed the
    // Document, for instance because a value did not fit an input.
    const auto setPoint = [document] {
        return document->getVoltage().toRawData(document->getUserData(), document->getPolarity());
    };
    const QByteArray applied = setPoint();
    TarsilPSUAltoLayout::build(this, document, stream, settings);
    // Sent only on a difference: an unchanged set point causes no traffic when a panel opens.
    if (setPoint() != applied)
        userChangedAltoVoltage();
    // Registered after the build, so a state that arrives finds the label and the switch in place.
    // The cast names which of the panel's observer bases is meant.
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Alto_SupplyState::IStateChangeObserver*>(this));
    // A state that was not read yet is passed on by hand, so that the label says so instead of
    // staying empty until the first reply.
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetAltoSupplyState()));
}

// Encodes the given set point with the Document's calibration and polarity. The set point is a
// parameter so that the sweep's start voltage can take the same way out. The callers check the
// Document first, as it is used here without a test.
void TarsilPSUWidget::sendAltoVoltage(const QuorinDriver_Alto_Voltage& voltage)
{
    send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::SetVoltage),
         voltage.toRawData(m_pQuorinAltoDocument->getUserData(), m_pQuorinAltoDocument->getPolarity()));
}

void TarsilPSUWidget::userChangedAltoVoltage()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    sendAltoVoltage(m_pQuorinAltoDocument->getVoltage());
}

void TarsilPSUWidget::userChangedAltoStartVoltage()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    // Works on a local set point made from the Document's and replaces its voltage with the
    // sweep's start voltage, so the other values, such as the current limit, go along.
    QuorinDriver_Alto_Voltage voltage(m_pQuorinAltoDocument->getVoltage());
    voltage.setValue(QuorinDriver_Alto_Voltage::Voltage,
                     m_pQuorinAltoDocument->getSampling().value(QuorinDriver_Alto_Sampling::StartVoltage));
    sendAltoVoltage(voltage);
}

void TarsilPSUWidget::userChangedAltoPolarity()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::SetPolarity),
         m_pQuorinAltoDocument->getPolarity().toRawData());
    // The encoding of the set point depends on the polarity, so the voltage has to follow each
    // change of it; otherwise the supply would keep a value encoded for the former polarity.
    userChangedAltoVoltage();
}

void TarsilPSUWidget::userChangedAltoOnOff()
{
    if (!checked(m_pQuorinAltoDocument))
        return;
    // The state comes from the switch, that is from the last reply shown there, and not from what
    // was sent last. Pressing again before a reply has changed it asks for the same thing again.
    const QString state = switchState(0);
    if (state == QLatin1String("off")) {
        // Switching the output on is the supply's run: what has to come first comes now.
        prepareRun([this] {
            send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::OutputOn));
        });
    } else if (state == QLatin1String("on") || state == QLatin1String("error")) {
        // An error is cleared with the same command that turns the output off; the button reads
        // "Clear error" in that state.
        send(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::OutputOff));
    }
}

// Follows the mode selector: shows the page that belongs to the mode and sends the voltage that
// page stands for, the set point in DC mode and the start voltage in sweep mode. A panel built
// without mode pages has nothing to switch and returns at once.
void TarsilPSUWidget::userChangedAltoMode()
{
    if (!m_pModePages || !checked(m_pQuorinAltoDocument))
        return;
    QuorinDriver_Alto_Sampling& sampling = m_pQuorinAltoDocument->getSampling();
    const int mode = sampling.value(QuorinDriver_Alto_Sampling::SampleModeId).toInt();
    if (mode == QuorinDriver_Alto_Sampling::Normal) {
        m_pModePages->setCurrentIndex(m_dcPageIndex);
        userChangedAltoVoltage();
    } else if (mode == QuorinDriver_Alto_Sampling::Sweep) {
        m_pModePages->setCurrentIndex(m_sweepPageIndex);
        // The shortest step times are too fast for a sweep; the selector offers 5 ms and up.
        if (sampling.value(QuorinDriver_Alto_Sampling::SamplePeriod).toInt() < 3)
            sampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 3);
        // Sent after the step time is raised, so the Document already holds a sweep that can run
        // when the start voltage goes out.
        userChangedAltoStartVoltage();
    } else {
        Q_ASSERT_X(false, "TarsilPSUWidget::userChangedAltoMode", "mode outside the selector");
    }
}

void TarsilPSUWidget::onGetAltoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Alto_CommRequest(QuorinDriver_Alto_CommRequest::GetSupplyState), this);
    // Armed whether or not the poll was sent, so polling goes on when a dispatcher is absent or
    // drops the request. The timer is bound to the panel and ends with it.
    QTimer::singleShot(PollInterval, this, SLOT(onGetAltoSupplyState()));
}

// Shows a reply on the switch and in the label. The button gives an error precedence over "on",
// while the label names the regulation mode as long as the output is on and looks at the error
// code only when it is off.
void TarsilPSUWidget::stateChanged(const QuorinDriver_Alto_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    const int code = state.value(QuorinDriver_Alto_SupplyState::ErrorCode).toInt();
    const bool on = state.value(QuorinDriver_Alto_SupplyState::OutputOn).toBool();
    // Comes before the label test because the switch has to follow the state even on a panel
    // without a label.
    updateMainButton(code != 0, on);
    if (!m_pStatusLabel)
        return;
    if (on)
        m_pStatusLabel->setText(state.value(QuorinDriver_Alto_SupplyState::CurrentMode).toBool()
                                    ? tr("Output I-mode")
                                    : tr("Output V-mode"));
    else
        m_pStatusLabel->setText(code == 0 ? tr("Output off") : tr("<b>Short circuit</b>"));
}

// ---------------------------------------------------------------------------------------------
// Trio

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinTrioDocument = document;
    Q_ASSERT(document);
    // The encoding depends on the firmware version. The default used without a dispatcher is the
    // same one sendTrioOutput() falls back on, so both encode alike.
    const DeviceVersion firmware = dispatcher ? dispatcher->getFirmwareVersion() : DeviceVersion();
    QuorinDriver_Trio_Voltage* outputs[] = { &document->getVoltage1(), &document->getVoltage2(),
                                             &document->getVoltage3() };
    QByteArray applied[3];
    for (int i = 0; i < 3; ++i)
        applied[i] = outputs[i]->toRawData(firmware);
    TarsilPSUTrioLayout::build(this, document);
    // Each output is compared by itself and numbered from 1 for sending: a change in outputs[2]
    // alone sends output 3 and leaves the other two untouched.
    for (int i = 0; i < 3; ++i) {
        if (outputs[i]->toRawData(firmware) != applied[i])
            sendTrioOutput(i + 1);
    }
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Trio_SupplyState::IStateChangeObserver*>(this));
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetTrioSupplyState()));
}

// Sends the set point of one output. The number must be 1, 2 or 3, since it is used as an array
// position without a test.
void TarsilPSUWidget::sendTrioOutput(int output)
{
    Q_ASSERT_X(m_pQuorinTrioDocument, "TarsilPSUWidget", "a Trio slot on a panel without a Trio Document");
    if (!m_pQuorinTrioDocument)
        return;
    QuorinDriver_Trio_Voltage* voltages[] = { &m_pQuorinTrioDocument->getVoltage1(),
                                              &m_pQuorinTrioDocument->getVoltage2(),
                                              &m_pQuorinTrioDocument->getVoltage3() };
    const DeviceVersion firmware = m_pRequestDispatcher ? m_pRequestDispatcher->getFirmwareVersion() : DeviceVersion();
    // The command byte follows from the number: 0x21, 0x22 and 0x23 for outputs 1 to 3. 0x20 is
    // not among them; it turns the HV bus on.
    send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x20 + output),
         voltages[output - 1]->toRawData(firmware));
}

// The three output slots take no argument so that they fit both kinds of signal the layout
// connects, an edit of the input or a press on Update.
void TarsilPSUWidget::userChangedTrioOutput1()
{
    sendTrioOutput(1);
}

void TarsilPSUWidget::userChangedTrioOutput2()
{
    sendTrioOutput(2);
}

void TarsilPSUWidget::userChangedTrioOutput3()
{
    sendTrioOutput(3);
}

// Handles the four Trio switches by the number the mapper gives them: 1 to 3 are the outputs, 4 is
// the HV bus. Other numbers are ignored.
void TarsilPSUWidget::userChangedTrioOnOff(int output)
{
    if (output < 1 || output > 4 || !m_pQuorinTrioDocument)
        return;
    const QString state = switchState(output - 1);
    // The bus has three answers to a press. Turning it on carries the chosen voltage range as
    // payload, turning it off and clearing a fault are bare commands.
    if (output == 4) {
        if (state == QLatin1String("off"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x20),
                 m_pQuorinTrioDocument->getHVBus().toRawData());
        else if (state == QLatin1String("on"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x32));
        else if (state == QLatin1String("error"))
            send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x31));
        return;
    }
    // The commands lie in two runs of three: 0x2a to 0x2c turn an output on, 0x2d to 0x2f turn it
    // off. For output 2 that is 0x2b and 0x2e. There is no error branch because stateChanged()
    // reports faults on the bus switch alone.
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x2a + output - 1));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x2d + output - 1));
}

void TarsilPSUWidget::onGetTrioSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Trio_CommRequest(0x49), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetTrioSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Trio_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    // The code below addresses entries 0 to 3 directly, so it needs the three output switches and
    // the bus switch.
    if (m_onOffButtons.size() < 4)
        return;
    const int status = state.value(QuorinDriver_Trio_SupplyState::Status).toInt();
    // Each flag is one test on the status word; any bit left after masking counts as true.
    const bool busOn = status & QuorinDriver_Trio_SupplyState::StatusBusOn;
    const bool switchable = status & QuorinDriver_Trio_SupplyState::StatusOutputs23Switchable;
    const bool fault = status & QuorinDriver_Trio_SupplyState::StatusFault;
    const bool on1 = status & QuorinDriver_Trio_SupplyState::StatusOutput1On;
    const bool on2 = status & QuorinDriver_Trio_SupplyState::StatusOutput2On;
    const bool on3 = status & QuorinDriver_Trio_SupplyState::StatusOutput3On;
    // The bus switch stays enabled whatever the state is, because with a fault it is the button
    // that clears it.
    updateOnOffButton(m_onOffButtons[3], fault, busOn, true, supplyStateText(fault, busOn), tr("HV Bus "));
    // Output 1 can be used as soon as the bus is on without a fault. Outputs 2 and 3 also need the
    // supply's consent: with the bus on but the switchable bit clear, only output 1 can be
    // pressed.
    updateOnOffButton(m_onOffButtons[0], false, on1, busOn && !fault, supplyStateText(false, on1), QString());
    updateOnOffButton(m_onOffButtons[1], false, on2, busOn && switchable && !fault, supplyStateText(false, on2),
                      QString());
    updateOnOffButton(m_onOffButtons[2], false, on3, busOn && switchable && !fault, supplyStateText(false, on3),
                      QString());
    if (!m_pStatusLabel)
        return;
    const QString text = fault ? state.faultText() : QString();
    // Without a fault the text is empty, which also removes the "State not read" note once the
    // first reply is in. Setting it only on a difference avoids needless layout work at every
    // poll.
    if (m_pStatusLabel->text() != text)
        m_pStatusLabel->setText(text);
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Generic

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinGenericDocument = document;
    Q_ASSERT(document);
    // No encoded set point is kept for comparison here, unlike in the other constructors, since
    // the send after the build doesn't depend on a change.
    TarsilPSUGenericLayout::build(this, document);
    // Opening the script switched the output off and wrote no set point: the supply still holds
    // one of its own (its power-on value, or what it was last given). It gets the one shown, so
    // that "Turn output on" puts out what the panel says.
    userChangedGenericVoltage();
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Generic_SupplyState::IStateChangeObserver*>(this));
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetGenericSupplyState()));
}

// Sends the whole set point, encoded with the calibration that fits the output. A model with a
// polarity has one calibration for each sign and the Document's choice selects it; a model without
// one uses the common calibration.
void TarsilPSUWidget::userChangedGenericVoltage()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument)
        return;
    Tarsil_QuorinGeneric_Document* document = m_pQuorinGenericDocument;
    const QuorinDriver_Generic_UserData* calibration = &document->getUserData();
    // Polarity 0 takes the positive calibration and any other value the negative one, in line with
    // the selector's codes 0 and 1.
    if (document->getModel().hasPolarity())
        calibration = document->getPolarity().value(QuorinDriver_Generic_Polarity::Polarity).toInt() != 0
                          ? &document->getNegativeUserData()
                          : &document->getPositiveUserData();
    // The request needs the device type when it is created. Without a dispatcher it gets a default
    // one, and send() then frees the request unsent.
    send(m_pRequestDispatcher,
         new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::SetVoltage,
                                              m_pRequestDispatcher ? m_pRequestDispatcher->getDeviceType()
                                                                   : DeviceProductId()),
         document->getVoltage().toRawData(*calibration));
}

void TarsilPSUWidget::userChangedGenericPolarity()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument || !m_pRequestDispatcher)
        return;
    send(m_pRequestDispatcher,
         new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::SetPolarity,
                                              m_pRequestDispatcher->getDeviceType()),
         m_pQuorinGenericDocument->getPolarity().toRawData());
    // The polarity selects the calibration, so the same voltage encodes differently afterwards and
    // has to be sent again, after the polarity itself.
    userChangedGenericVoltage();
}

void TarsilPSUWidget::userChangedGenericOnOff()
{
    Q_ASSERT_X(m_pQuorinGenericDocument, "TarsilPSUWidget", "a Generic slot without a Generic Document");
    if (!m_pQuorinGenericDocument || !m_pRequestDispatcher)
        return;
    const QString state = switchState(0);
    // Stays -1 when the switch has no known state, and then nothing is sent.
    int type = -1;
    if (state == QLatin1String("off"))
        type = QuorinDriver_Generic_CommRequest::OutputOn;
    else if (state == QLatin1String("on") || state == QLatin1String("error"))
        type = QuorinDriver_Generic_CommRequest::OutputOff;
    // The command is captured by value because preparing a run may call this after the slot has
    // returned. For the same reason the dispatcher is tested again inside.
    const auto switchOver = [this, type] {
        if (m_pRequestDispatcher)
            send(m_pRequestDispatcher,
                 new QuorinDriver_Generic_CommRequest(type, m_pRequestDispatcher->getDeviceType()));
    };
    // Switching the output on is the supply's run: what has to come first comes now.
    if (type == QuorinDriver_Generic_CommRequest::OutputOn)
        prepareRun(switchOver);
    else if (type >= 0)
        switchOver();
}

void TarsilPSUWidget::onGetGenericSupplyState()
{
    // The dispatcher is tested here and not left to send(), as its device type goes into the
    // request. The timer below is outside the test, so polling continues either way.
    if (m_pRequestDispatcher)
        poll(m_pRequestDispatcher,
             new QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::GetSupplyState,
                                                  m_pRequestDispatcher->getDeviceType()),
             this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetGenericSupplyState()));
}

// Works like the Alto version, except that the text for an error with the output off comes from
// the state itself.
void TarsilPSUWidget::stateChanged(const QuorinDriver_Generic_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    const int code = state.value(QuorinDriver_Generic_SupplyState::ErrorCode).toInt();
    const bool on = state.value(QuorinDriver_Generic_SupplyState::OutputOn).toBool();
    updateMainButton(code != 0, on);
    if (!m_pStatusLabel)
        return;
    if (on)
        m_pStatusLabel->setText(state.value(QuorinDriver_Generic_SupplyState::CurrentMode).toBool()
                                    ? tr("Output I-mode")
                                    : tr("Output V-mode"));
    else
        m_pStatusLabel->setText(code == 0 ? tr("Output off") : QStringLiteral("<b>%1</b>").arg(state.errorText()));
}

// ---------------------------------------------------------------------------------------------
// Calma

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinCalmaDocument = document;
    Q_ASSERT(document);
    // This model's encoding needs neither calibration nor firmware version, so the bytes can be
    // compared directly before and after the build.
    const QByteArray applied = document->getVoltage().toRawData();
    TarsilPSUCalmaLayout::build(this, document);
    if (document->getVoltage().toRawData() != applied)
        userChangedCalmaVoltage();
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Calma_SupplyState::IStateChangeObserver*>(this));
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetCalmaSupplyState()));
}

// Coarse and fine voltage travel in one payload, so it doesn't matter which of the two inputs was
// edited.
void TarsilPSUWidget::userChangedCalmaVoltage()
{
    Q_ASSERT_X(m_pQuorinCalmaDocument, "TarsilPSUWidget", "a Calma slot without a Calma Document");
    if (!m_pQuorinCalmaDocument)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Calma_CommRequest(0x20),
         m_pQuorinCalmaDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetCalmaSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Calma_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetCalmaSupplyState()));
}

// There is no output switch on this panel, so a reply changes the label only.
void TarsilPSUWidget::stateChanged(const QuorinDriver_Calma_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    if (!m_pStatusLabel)
        return;
    // Fixed notation with one decimal: 12.34 shows as 12.3.
    m_pStatusLabel->setText(tr("Bus voltage [V] = %1")
                                .arg(state.value(QuorinDriver_Calma_SupplyState::BusVoltage).toDouble(), 0, 'f', 1));
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Wavo

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinWavoDocument = document;
    Q_ASSERT(document);
    const QByteArray applied = document->getVoltage().toRawData();
    // Building binds the inputs to the set point, which may alter it; the comparison with the
    // bytes taken before decides whether the supply has to be told.
    TarsilPSUWavoLayout::build(this, document);
    if (document->getVoltage().toRawData() != applied)
        userChangedWavoVoltage();
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Wavo_SupplyState::IStateChangeObserver*>(this));
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetWavoSupplyState()));
}

// Sends the switch command directly, without the run preparation that the Alto and Generic slots
// go through. An "error" state needs no branch because this model's stateChanged() never sets one.
void TarsilPSUWidget::userChangedWavoOnOff()
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    const QString state = switchState(0);
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x22));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x23));
}

// Shared course of both calibrations: ask the user to prepare the load, then send the given
// command. Any answer other than Ok leaves the supply untouched, which matters because the load
// must match the command.
void TarsilPSUWidget::runWavoCalibration(const QString& title, const QString& text, int command)
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    if (UIDialogs::warning(this, title, text, QMessageBox::Ok) != QMessageBox::Ok)
        return;
    // The order counts: the calibration goes first, so that the request after it asks for the
    // calibration that results and not for the former one.
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(command));
    // The calibration's reply refreshes the Document's current calibration.
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x42));
}

void TarsilPSUWidget::userRequestedZeroCalibration()
{
    // 0x24 belongs to the measurement without load and 0x25, below, to the one with the resistor;
    // each has to stay with its own instruction text.
    runWavoCalibration(tr("Run zero calibration"), tr("Disconnect all loads from the power supply!"), 0x24);
}

void TarsilPSUWidget::userRequestedLoadCalibration()
{
    runWavoCalibration(tr("Run load calibration"), tr("Connect a 22 kOhm load to the power supply!"), 0x25);
}

void TarsilPSUWidget::userChangedWavoVoltage()
{
    Q_ASSERT_X(m_pQuorinWavoDocument, "TarsilPSUWidget", "a Wavo slot without a Wavo Document");
    if (!m_pQuorinWavoDocument)
        return;
    send(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x20), m_pQuorinWavoDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetWavoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Wavo_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetWavoSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Wavo_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    // Only the value 1 means on; any other status is shown as off.
    const bool on = state.value(QuorinDriver_Wavo_SupplyState::Status).toInt() == 1;
    updateMainButton(false, on);
    if (!m_pStatusLabel)
        return;
    // The raw current means nothing without the calibration. If the Document has gone, a default
    // calibration takes its place so that the label can still be written.
    const QuorinDriver_Wavo_CurrentCalibration calibration =
        m_pQuorinWavoDocument ? m_pQuorinWavoDocument->getCurrentCalibration() : QuorinDriver_Wavo_CurrentCalibration();
    // The conversion takes the output voltage as well as the raw reading. With the output off the
    // current is shown as 0.0 without looking at the raw value.
    const double current =
        on ? calibration.currentFromRaw(state.value(QuorinDriver_Wavo_SupplyState::RawCurrent).toInt(),
                                        state.value(QuorinDriver_Wavo_SupplyState::OutputVoltage).toDouble())
           : 0.0;
    // Gives two lines, such as "Output = on" and "Current = 3.5 uA", and puts the calibration's
    // own text below them.
    m_pStatusLabel->setText(tr("Output = %1\nCurrent = %2 uA\n")
                                .arg(on ? tr("on") : tr("off"))
                                .arg(current, 0, 'f', 1) +
                            calibration.toString());
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Ondo

TarsilPSUWidget::TarsilPSUWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPSUWidgetSettings*)
    : QWidget(parent), m_pRequestDispatcher(dispatcher)
{
    initMembers();
    m_pQuorinOndoDocument = document;
    Q_ASSERT(document);
    const QByteArray applied = document->getVoltage().toRawData();
    TarsilPSUOndoLayout::build(this, document);
    // As with the other waveform supply, only a set point changed by the build is sent.
    if (document->getVoltage().toRawData() != applied)
        userChangedOndoVoltage();
    document->getSupplyState().addStateChangeObserver(
        static_cast<QuorinDriver_Ondo_SupplyState::IStateChangeObserver*>(this));
    if (!document->getSupplyState().isRead())
        stateChanged(document->getSupplyState());
    QTimer::singleShot(PollInterval, this, SLOT(onGetOndoSupplyState()));
}

void TarsilPSUWidget::userChangedOndoOnOff()
{
    Q_ASSERT_X(m_pQuorinOndoDocument, "TarsilPSUWidget", "an Ondo slot without an Ondo Document");
    if (!m_pQuorinOndoDocument)
        return;
    const QString state = switchState(0);
    // The command bytes are not those of the Wavo: 0x22 turns the output off here but turns it on
    // there, so the two slots can't share their commands.
    if (state == QLatin1String("off"))
        send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x21));
    else if (state == QLatin1String("on"))
        send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x22));
}

void TarsilPSUWidget::userChangedOndoVoltage()
{
    Q_ASSERT_X(m_pQuorinOndoDocument, "TarsilPSUWidget", "an Ondo slot without an Ondo Document");
    if (!m_pQuorinOndoDocument)
        return;
    // Waveform, offset, amplitude and frequency go out together, whichever of them was edited.
    send(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x20), m_pQuorinOndoDocument->getVoltage().toRawData());
}

void TarsilPSUWidget::onGetOndoSupplyState()
{
    poll(m_pRequestDispatcher, new QuorinDriver_Ondo_CommRequest(0x41), this);
    QTimer::singleShot(PollInterval, this, SLOT(onGetOndoSupplyState()));
}

void TarsilPSUWidget::stateChanged(const QuorinDriver_Ondo_SupplyState& state)
{
    if (!showRead(state.isRead()))
        return;
    // This state carries a plain on flag and no error is passed to the button, so the switch
    // alternates between "on" and "off".
    const bool on = state.value(QuorinDriver_Ondo_SupplyState::OutputOn).toBool();
    updateMainButton(false, on);
    if (!m_pStatusLabel)
        return;
    m_pStatusLabel->setText(
        tr("Output = %1\nBus = %2 V\n")
            .arg(on ? tr("on") : tr("off"))
            .arg(state.value(QuorinDriver_Ondo_SupplyState::BusVoltage).toDouble(), 0, 'f', 1));
    m_pStatusLabel->repaint();
}

// ---------------------------------------------------------------------------------------------
// Shared

TarsilPSUWidget::~TarsilPSUWidget()
{
    // At most one of these pointers is set. It is null again when detached() has run, and then the
    // supply state is no longer touched.
    if (m_pQuorinAltoDocument)
        m_pQuorinAltoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Alto_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinGenericDocument)
        m_pQuorinGenericDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Generic_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinTrioDocument)
        m_pQuorinTrioDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Trio_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinCalmaDocument)
        m_pQuorinCalmaDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Calma_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinWavoDocument)
        m_pQuorinWavoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Wavo_SupplyState::IStateChangeObserver*>(this));
    if (m_pQuorinOndoDocument)
        m_pQuorinOndoDocument->getSupplyState().removeStateChangeObserver(
            static_cast<QuorinDriver_Ondo_SupplyState::IStateChangeObserver*>(this));
}

// Gives the value of the "State" property that the switch slots compare with. An error hides
// whether the output is on: error and on together give "error".
QString TarsilPSUWidget::supplyStateText(bool error, bool on)
{
    if (error)
        return QStringLiteral("error");
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

void TarsilPSUWidget::updateOnOffButton(QPushButton* button, bool error, bool on, bool enabled,
                                        const QString& state, const QString& name)
{
    if (!button)
        return;
    // Set before the early return, because a button may have to be enabled or disabled while its
    // state stays the same. When the HV bus goes off, an output that was off already stays "off"
    // but must no longer be pressed.
    button->setEnabled(enabled);
    if (button->property(TarsilPSULayoutParts::StateProperty).toString() == state)
        return;
    // The property and the text change together, so the button's words match the command its next
    // press sends. The name carries its own trailing space: "HV Bus " gives "Turn HV Bus on", an
    // empty name gives "Turn on".
    button->setProperty(TarsilPSULayoutParts::StateProperty, state);
    if (error)
        button->setText(tr("Clear error"));
    else if (on)
        button->setText(tr("Turn %1off").arg(name));
    else
        button->setText(tr("Turn %1on").arg(name));
}

// Updates the switch of the models that have a single one. It leaves the enabled state alone and
// does nothing on a panel without switches.
void TarsilPSUWidget::updateMainButton(bool error, bool on)
{
    if (m_onOffButtons.isEmpty())
        return;
    QPushButton* button = m_onOffButtons[0];
    const QString state = supplyStateText(error, on);
    // Replies arrive several times a second, mostly with the same state. The text given by the
    // layout therefore stays until the state first differs from "off".
    if (button->property(TarsilPSULayoutParts::StateProperty).toString() == state)
        return;
    button->setProperty(TarsilPSULayoutParts::StateProperty, state);
    button->setText(error ? tr("Clear error") : on ? tr("Turn off") : tr("Turn on"));
}

// Marks the label while no state was read and passes the flag back, so that each stateChanged()
// can leave before it shows values that were never received. The switches keep their state
// meanwhile.
bool TarsilPSUWidget::showRead(bool read)
{
    if (m_pStatusLabel) {
        m_pStatusLabel->setToolTip(read ? QString() : StateNotReadExplanation);
        // With a state that was read only the tooltip is cleared here; the caller writes the text.
        if (!read)
            m_pStatusLabel->setText(StateNotReadNote);
    }
    return read;
}

// Shows a note with a tooltip, or hides it when the text is empty. The label is created with the
// first note that has a text, so a panel that never gets one keeps its layout as built.
void TarsilPSUWidget::setCalibrationNote(const QString& note, const QString& explanation)
{
    if (!m_pCalibrationNote) {
        if (note.isEmpty())
            return;
        // At the foot of the "Power supply" box, below the switch and the state.
        auto* box = findChild<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly);
        // powerSupplyBox() made this box and its layout. If either is not found the note is
        // dropped, and the next call tries again.
        auto* boxLayout = box ? qobject_cast<QBoxLayout*>(box->layout()) : nullptr;
        if (!boxLayout)
            return;
        m_pCalibrationNote = new QLabel;
        // Goes into the layout before it is made visible: a label without a parent would open as a
        // window of its own.
        boxLayout->addWidget(m_pCalibrationNote);
    }
    m_pCalibrationNote->setText(note);
    m_pCalibrationNote->setToolTip(explanation);
    m_pCalibrationNote->setVisible(!note.isEmpty());
}

// Empty both before a first note and after one was cleared, so callers needn't tell the two apart.
QString TarsilPSUWidget::calibrationNote() const
{
    return m_pCalibrationNote ? m_pCalibrationNote->text() : QString();
}

// Runs the preparation and then the given switch-on. While one is waiting, further presses are
// ignored, so an impatient user doesn't start a second preparation or send the command twice.
void TarsilPSUWidget::prepareRun(const std::function<void()>& switchOn)
{
    if (m_switchOnWaits)
        return;
    m_switchOnWaits = true;
    // The panel goes when its instrument does: then nothing is switched on.
    TarsilRunPreparation::prepare(m_pRequestDispatcher.get(), this, [this, switchOn] {
        // Cleared before the command goes out, so the switch accepts presses again from this point
        // on.
        m_switchOnWaits = false;
        switchOn();
    });
}

QString TarsilPSUWidget::switchState(int index) const
{
    // A position without a button gives an empty text. It equals none of "off", "on" and "error",
    // so the slots send nothing for it.
    if (index < 0 || index >= m_onOffButtons.size())
        return QString();
    return m_onOffButtons[index]->property(TarsilPSULayoutParts::StateProperty).toString();
}

// The argument only selects the overload, one for each model. Forgetting the Document makes the
// slots that test it return early and keeps the destructor from unregistering at a state that is
// gone.
void TarsilPSUWidget::detached(QuorinDriver_Alto_SupplyState*)
{
    m_pQuorinAltoDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Generic_SupplyState*)
{
    m_pQuorinGenericDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Trio_SupplyState*)
{
    m_pQuorinTrioDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Calma_SupplyState*)
{
    m_pQuorinCalmaDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Wavo_SupplyState*)
{
    m_pQuorinWavoDocument = nullptr;
}

void TarsilPSUWidget::detached(QuorinDriver_Ondo_SupplyState*)
{
    m_pQuorinOndoDocument = nullptr;
}
