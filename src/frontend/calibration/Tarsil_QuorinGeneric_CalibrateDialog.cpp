/*
 * Calibrates voltage and current measurement of a Generic supply by polling its state instead of
 * streaming samples. A run slot switches the output as needed, saves the calibration block in
 * begin(), resets the value in question and calls measure(); from there the pause timer,
 * readState() and onRequestAnswered() form a loop until one answer, or a settled reading, leads to
 * finishStep(). That computes the value from the raw codes, stores it and writes the block. A
 * failed read, a timeout, a lost connection or closing the dialog goes through endStep(), which
 * puts the saved block back. m_running guards all of these entry points, and the delegate decides
 * which block is meant.
 */
#include "frontend/calibration/Tarsil_QuorinGeneric_CalibrateDialog.h"

#include "frontend/calibration/CalibrationInput.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"

#include "device/DeviceProtocolSettings.h"
#include "device/USBConnectionState.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "ui/UIDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

typedef QuorinDriver_Generic_CommRequest Op;
typedef boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher> DispatcherPtr;

namespace {

// The three blocks a Generic supply keeps: the single block of the one-polarity model and the
// positive and negative blocks of the two-polarity model. Requests go without owner.
class UserDataDeligate : public Tarsil_QuorinGeneric_CalibrateDialog::IUserDataDeligate
{
public:
    // Returns a reference into the Document, so what the dialog stores through it is what
    // writeUserData() sends. Each delegate has to use the block, the read and the write operation
    // of the same polarity.
    QuorinDriver_Generic_UserData& getUserData(Tarsil_QuorinGeneric_Document* document) override
    {
        return document->getUserData();
    }
    void requestUserData(Tarsil_QuorinGeneric_Document*, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::GetUserData);
    }
    void writeUserData(Tarsil_QuorinGeneric_Document* document, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::SetUserData, getUserData(document).toRawData());
    }
};

// Used for a two-polarity model whose Document polarity is 0 when the dialog opens.
class PosUserDataDeligate : public Tarsil_QuorinGeneric_CalibrateDialog::IUserDataDeligate
{
public:
    QuorinDriver_Generic_UserData& getUserData(Tarsil_QuorinGeneric_Document* document) override
    {
        return document->getPositiveUserData();
    }
    void requestUserData(Tarsil_QuorinGeneric_Document*, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::GetPositiveUserData);
    }
    void writeUserData(Tarsil_QuorinGeneric_Document* document, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::SetPositiveUserData, getUserData(document).toRawData());
    }
};

// Used for a two-polarity model whose Document polarity is not 0 when the dialog opens.
class NegUserDataDeligate : public Tarsil_QuorinGeneric_CalibrateDialog::IUserDataDeligate
{
public:
    QuorinDriver_Generic_UserData& getUserData(Tarsil_QuorinGeneric_Document* document) override
    {
        return document->getNegativeUserData();
    }
    void requestUserData(Tarsil_QuorinGeneric_Document*, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::GetNegativeUserData);
    }
    void writeUserData(Tarsil_QuorinGeneric_Document* document, const DispatcherPtr& dispatcher) override
    {
        dispatcher->sendOperation(Op::SetNegativeUserData, getUserData(document).toRawData());
    }
};

// The group takes over the parentless buttons and owns the label it returns through the pointer,
// so both are deleted with the dialog.
QGroupBox* box(QWidget* parent, const QString& title, QLabel** label, const QList<QPushButton*>& buttons)
{
    QGroupBox* group = new QGroupBox(title, parent);
    QVBoxLayout* layout = new QVBoxLayout(group);
    *label = new QLabel(group);
    (*label)->setTextFormat(Qt::RichText);
    layout->addWidget(*label);
    QHBoxLayout* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) {
        button->setParent(group);
        row->addWidget(button);
    }
    layout->addLayout(row);
    return group;
}

} // namespace

Tarsil_QuorinGeneric_CalibrateDialog::Tarsil_QuorinGeneric_CalibrateDialog(QWidget* parent,
                                                                           Tarsil_QuorinGeneric_Document* document,
                                                                           const DispatcherPtr& dispatcher)
    : QDialog(parent),
      m_pDocument(document),
      m_dispatcher(dispatcher),
      m_kind(VoltageZero),
      m_referenceVoltage(0.0),
      m_loadResistance(0.0),
      m_outputSwitchedOn(false),
      m_running(false),
      m_untilStable(false),
      m_cycles(0),
      m_stableReads(0),
      m_previousReading(0)
{
    // The block is chosen once, when the dialog is built; a change of polarity in the Document
    // while the dialog is open does not switch it. It has to be set before showResults(), which
    // reads through the delegate.
    if (m_pDocument->getModel().hasPolarity()) {
        if (m_pDocument->getPolarity().value(QuorinDriver_Generic_Polarity::Polarity).toInt() != 0)
            m_deligate.reset(new NegUserDataDeligate);
        else
            m_deligate.reset(new PosUserDataDeligate);
    } else {
        m_deligate.reset(new UserDataDeligate);
    }

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Calibration"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(500, height());

    m_pVoltageScaleButton = new QPushButton(QStringLiteral("Run scale calibration"));
    m_pVoltageZeroButton = new QPushButton(QStringLiteral("Run zero calibration"));
    m_pCurrentScaleButton = new QPushButton(QStringLiteral("Run scale calibration"));
    m_pCurrentCompensateButton = new QPushButton(QStringLiteral("Run compensate calibration"));
    m_pCurrentZeroButton = new QPushButton(QStringLiteral("Run zero calibration"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(box(this, QStringLiteral("Supply voltage"), &m_pVoltageLabel,
                          {m_pVoltageZeroButton, m_pVoltageScaleButton}));
    layout->addWidget(box(this, QStringLiteral("Supply current"), &m_pCurrentLabel,
                          {m_pCurrentZeroButton, m_pCurrentCompensateButton, m_pCurrentScaleButton}));

    typedef Tarsil_QuorinGeneric_CalibrateDialog D;
    connect(m_pVoltageScaleButton, &QPushButton::pressed, this, &D::runSupplyScaleCalibration);
    connect(m_pVoltageZeroButton, &QPushButton::pressed, this, &D::runSupplyZeroCalibration);
    connect(m_pCurrentScaleButton, &QPushButton::pressed, this, &D::runCurrentScaleCalibration);
    connect(m_pCurrentCompensateButton, &QPushButton::pressed, this, &D::runCurrentCompensateCalibration);
    connect(m_pCurrentZeroButton, &QPushButton::pressed, this, &D::runCurrentZeroCalibration);

    // Both timers fire once per start. The pause is started again only after an answer has been
    // handled, so a slow reply cannot pile up state reads.
    m_pauseTimer.setSingleShot(true);
    m_pauseTimer.setInterval(PauseMs);
    m_replyTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &D::readState);
    connect(&m_replyTimer, &QTimer::timeout, this, &D::onStateReplyOverdue);
    // Queued: the step goes on from an event of its own once the reply has been decoded, not
    // from within the dispatcher's handling of it.
    connect(m_dispatcher.get(), &TarsilRequestDispatcherBase::requestAnswered, this, &D::onRequestAnswered,
            Qt::QueuedConnection);
    // A supply that goes away leaves its state read unanswered.
    if (USBConnectionState* connection = m_dispatcher->connection())
        connect(connection, &USBConnectionState::connectionStatusChanged, this, &D::onConnectionChanged);

    showResults();
    // The dialog begins with the output off; steps that need voltage switch it on.
    m_dispatcher->sendOperation(Op::OutputOff);
}

// Covers deletion without a preceding done(), for example by the parent. The Document and the
// dispatcher must still be alive here, since endStep() writes to the one and may send through the
// other.
Tarsil_QuorinGeneric_CalibrateDialog::~Tarsil_QuorinGeneric_CalibrateDialog()
{
    if (m_running) {
        stopPoll();
        endStep();
    }
}

// Accepting and rejecting a QDialog both end here, so a step in progress is undone and its high
// voltage switched off before the dialog closes. No message is shown, as the user ended it.
void Tarsil_QuorinGeneric_CalibrateDialog::done(int result)
{
    if (m_running) {
        stopPoll();
        endStep();
    }
    QDialog::done(result);
}

// Allows for two reply timeouts plus a second: a protocol timeout of 500 ms gives 2000 ms. The
// setting is read at each call, so a changed timeout applies from the next state read on.
int Tarsil_QuorinGeneric_CalibrateDialog::stateReplyTimeoutMs()
{
    return 2 * DeviceProtocolSettings::instance().replyTimeoutMs + 1000;
}

// A reference into the Document, not a copy: resets and results take effect there at once, which
// is why begin() has to save the block first.
QuorinDriver_Generic_UserData& Tarsil_QuorinGeneric_CalibrateDialog::block()
{
    return m_deligate->getUserData(m_pDocument);
}

DeviceProductId Tarsil_QuorinGeneric_CalibrateDialog::model() const
{
    return m_pDocument->getModel().productId();
}

// Used both to set the output and in the formulas of finishStep(); the two must agree, or the
// computed current values are wrong.
double Tarsil_QuorinGeneric_CalibrateDialog::calibrationVoltage() const
{
    return m_pDocument->getModel().calibrationVoltage();
}

// The set point goes out before OutputOn, so the output comes up at the calibration voltage. The
// caller chooses the block for the encoding, and the Document's own voltage is left alone for
// restoreSetPoint().
void Tarsil_QuorinGeneric_CalibrateDialog::switchOnAt(double currentLimit,
                                                      const QuorinDriver_Generic_UserData& calibration)
{
    QuorinDriver_Generic_Voltage voltage;
    voltage.setValue(QuorinDriver_Generic_Voltage::Voltage, calibrationVoltage());
    voltage.setValue(QuorinDriver_Generic_Voltage::CurrentLimit, currentLimit);
    m_dispatcher->sendOperation(Op::SetVoltage, voltage.toRawData(calibration));
    m_dispatcher->sendOperation(Op::OutputOn);
    m_outputSwitchedOn = true;
}

// Encodes the Document's voltage with the current block, so a block that is to be restored must be
// back in place before this call.
void Tarsil_QuorinGeneric_CalibrateDialog::restoreSetPoint()
{
    m_dispatcher->sendOperation(Op::OutputOff);
    m_dispatcher->sendOperation(Op::SetVoltage, m_pDocument->getVoltage().toRawData(block()));
    m_outputSwitchedOn = false;
}

// Must come before the reset of any value, because endStep() returns to the block saved here. Any
// voltage was switched on by the slot beforehand, with the calibration still unchanged.
void Tarsil_QuorinGeneric_CalibrateDialog::begin(int kind)
{
    m_kind = kind;
    m_savedUserData = block();
    m_running = true;
}

void Tarsil_QuorinGeneric_CalibrateDialog::runSupplyZeroCalibration()
{
    // One step at a time.
    if (m_running)
        return;
    // The zero is read with the output off; the pause in measure() lies between this command and
    // the read.
    m_dispatcher->sendOperation(Op::OutputOff);
    begin(VoltageZero);
    block().resetVoltageOffset();
    measure(false);
}

void Tarsil_QuorinGeneric_CalibrateDialog::runSupplyScaleCalibration()
{
    if (m_running)
        return;
    // The gain is reset in a local copy, so the Document's block is still intact if the user
    // declines and restoreSetPoint() encodes with it. The output is on during the question so that
    // its voltage can be read.
    QuorinDriver_Generic_UserData nominal = block();
    nominal.resetVoltageGain(model());
    switchOnAt(m_pDocument->getModel().voltageCalibrationCurrent(), nominal);
    double reference = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Supply V-scale calibration"),
                                               QStringLiteral("Voltage [V]"), 0.0, 0.0, 3000.0, 1, &reference)) {
        // No high voltage is left behind by a question the user declined.
        restoreSetPoint();
        return;
    }
    m_referenceVoltage = reference;
    begin(VoltageScale);
    // Now the Document's block follows, after begin() has saved it.
    block().resetVoltageGain(model());
    measure(false);
}

void Tarsil_QuorinGeneric_CalibrateDialog::runCurrentZeroCalibration()
{
    if (m_running)
        return;
    m_dispatcher->sendOperation(Op::OutputOff);
    begin(CurrentZero);
    block().resetCurrentOffset();
    measure(false);
}

// Measures the current that flows in proportion to the voltage. Its result depends on the stored
// current offset and voltage gain, so those belong before it.
void Tarsil_QuorinGeneric_CalibrateDialog::runCurrentCompensateCalibration()
{
    if (m_running)
        return;
    switchOnAt(m_pDocument->getModel().currentCalibrationCurrent(), block());
    begin(CurrentCompensation);
    block().resetCurrentCompensation();
    measure(true);
}

// Needs offset, voltage gain and compensation to be calibrated already, because finishStep() uses
// all three. The resistance is asked for before the output is switched on, so declining leaves
// nothing to undo.
void Tarsil_QuorinGeneric_CalibrateDialog::runCurrentScaleCalibration()
{
    if (m_running)
        return;
    double resistance = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Supply I-scale calibration"),
                                               QStringLiteral("Resistance [MOhm]"), 1.0, 10.0, 200.0, 3, &resistance))
        return;
    m_loadResistance = resistance;
    switchOnAt(m_pDocument->getModel().currentCalibrationCurrent(), block());
    begin(CurrentScale);
    block().resetCurrentGain(model());
    measure(true);
}

// Starts the poll with a pause, not a read, which gives the output time to follow the last
// command. With untilStable false the first answer is used; otherwise reading goes on until the
// DAC value settles.
void Tarsil_QuorinGeneric_CalibrateDialog::measure(bool untilStable)
{
    setButtonsEnabled(false);
    m_untilStable = untilStable;
    // The first comparison is against the state the Document already holds, which may be from
    // before the output changed; a large difference then simply starts the count at 0.
    m_previousReading = m_pDocument->getSupplyState().value(QuorinDriver_Generic_SupplyState::DacValue).toInt();
    m_stableReads = 0;
    m_cycles = 0;
    m_pauseTimer.start();
}

// Sends one state read and remembers it, so that its answer can be told from those to other
// requests.
void Tarsil_QuorinGeneric_CalibrateDialog::readState()
{
    if (!m_running)
        return;
    DeviceICommRequestPtr request;
    const DeviceResult posted = m_dispatcher->sendOperation(Op::GetSupplyState, QByteArray(), nullptr, &request);
    // Without a request object no answer will ever arrive, so the step has to end here and not
    // wait for the timeout.
    if (!request) {
        abortStep(QStringLiteral("The supply state could not be requested (%1).").arg(posted.message()));
        return;
    }
    m_stateRead = request;
    m_replyTimer.start(stateReplyTimeoutMs());
}

// Hears of all requests of the dispatcher and reacts only to the pending state read. An answer
// that was still queued when the step ended is ignored, because stopPoll() has cleared
// m_stateRead.
void Tarsil_QuorinGeneric_CalibrateDialog::onRequestAnswered(int requestId, bool failed)
{
    if (!m_running || !m_stateRead || requestId != m_stateRead->id())
        return;
    // Keeps the request alive for its error text after the member has been cleared.
    const DeviceICommRequestPtr read = m_stateRead;
    m_stateRead.reset();
    m_replyTimer.stop();
    if (failed) {
        abortStep(QStringLiteral("The supply state could not be read (%1).").arg(read->result().message()));
        return;
    }
    ++m_cycles;
    if (!m_untilStable) {
        finishStep();
        return;
    }
    const int reading = m_pDocument->getSupplyState().value(QuorinDriver_Generic_SupplyState::DacValue).toInt();
    // Counts consecutive small changes: a jump of StableDelta or more sets the count back to 0, so
    // a reading has to hold still StableReads times in a row.
    m_stableReads = std::abs(reading - m_previousReading) < StableDelta ? m_stableReads + 1 : 0;
    m_previousReading = reading;
    // A word that never settles: the poll gives up waiting, and the last reading counts.
    if (m_stableReads >= StableReads || m_cycles >= MaxCycles) {
        finishStep();
        return;
    }
    // Only now is the next read scheduled, after this one has been fully handled.
    m_pauseTimer.start();
}

// The last resort when neither an answer nor a change of the connection has ended the wait.
void Tarsil_QuorinGeneric_CalibrateDialog::onStateReplyOverdue()
{
    if (!m_running || !m_stateRead)
        return;
    // A reply that comes after all is decoded into the Document, but ends nothing here.
    abortStep(QStringLiteral("The supply did not report its state within %1 s.")
                  .arg(stateReplyTimeoutMs() / 1000.0, 0, 'f', 1));
}

// Ends a running step on a status change of the connection, whatever the new status is. The
// message is tied to the dialog as context object, so it is dropped if the dialog is deleted
// before the event is handled.
void Tarsil_QuorinGeneric_CalibrateDialog::onConnectionChanged()
{
    if (!m_running)
        return;
    // The state read will not be answered. The step ends now; the user hears of it from an
    // event of its own, not from within the connection's signal.
    stopPoll();
    endStep();
    QMetaObject::invokeMethod(
        this,
        [this] {
            UIDialogs::warning(this, QStringLiteral("Calibration"),
                               QStringLiteral("The supply was disconnected during the measurement. "
                                              "Nothing was written to the instrument."));
        },
        Qt::QueuedConnection);
}

// Safe to call when nothing is pending. Clearing the request is what turns a late answer away in
// onRequestAnswered().
void Tarsil_QuorinGeneric_CalibrateDialog::stopPoll()
{
    m_pauseTimer.stop();
    m_replyTimer.stop();
    m_stateRead.reset();
}

// Computes the value first and stores it only if it is finite, so an unusable reading never
// reaches the block that is written.
void Tarsil_QuorinGeneric_CalibrateDialog::finishStep()
{
    stopPoll();
    const QuorinDriver_Generic_SupplyState& state = m_pDocument->getSupplyState();
    // The raw codes are used, so the formulas below take off offset and compensation themselves.
    const double v = state.value(QuorinDriver_Generic_SupplyState::RawVoltage).toInt();
    const double i = state.value(QuorinDriver_Generic_SupplyState::RawCurrent).toInt();
    QuorinDriver_Generic_UserData& data = block();
    const double vcal = calibrationVoltage();
    double value = 0.0;
    switch (m_kind) {
    case VoltageZero:
        value = v;
        break;
    case VoltageScale:
        // Codes per volt: a raw voltage of 3100 with an offset of 100 at 1000 V gives 3.0.
        value = (v - data.voltageOffsetCode()) / m_referenceVoltage;
        break;
    case CurrentZero:
        value = i;
        break;
    case CurrentCompensation:
        // Current codes per voltage code: a raw current of 650 with an offset of 50, at 2000 V and
        // a voltage gain of 3, gives 600 / 6000 = 0.1.
        value = (i - data.currentOffsetCode()) / (vcal * data.voltageGain());
        break;
    default:
        // Takes off offset and voltage share, then divides by the load current in uA. With the
        // values above, a raw current of 1650 leaves 1600 - 600 = 1000; 2000 V over 20 MOhm is 100
        // uA, so the gain is 10 codes per uA.
        value = (i - data.currentOffsetCode() - data.currentCompensation() * data.voltageGain() * vcal) /
                (vcal / m_loadResistance);
        break;
    }
    // A reference of 0 V is allowed by the question and shows up here as infinity or NaN; so does
    // a voltage gain of 0 in the compensation.
    if (!std::isfinite(value)) {
        abortStep(m_kind == VoltageScale ? QStringLiteral("A reference of 0 V gives no scale.")
                                         : QStringLiteral("The reading gave no usable value."));
        return;
    }
    switch (m_kind) {
    case VoltageZero:
        data.setVoltageOffset(value);
        break;
    case VoltageScale:
        data.setVoltageGain(value);
        break;
    case CurrentZero:
        data.setCurrentOffset(value);
        break;
    case CurrentCompensation:
        data.setCurrentCompensation(value);
        break;
    default:
        data.setCurrentGain(value);
        break;
    }

    // The output goes off before the set point changes back, so the calibration voltage does not
    // turn into the user's voltage at a live output.
    m_dispatcher->sendOperation(Op::OutputOff);
    m_outputSwitchedOn = false;
    // The read-back comes after the write, so it reports the block the supply holds from then on.
    m_deligate->writeUserData(m_pDocument, m_dispatcher);
    m_deligate->requestUserData(m_pDocument, m_dispatcher);
    // Encoded with the block just calibrated; the raw set point sent earlier no longer fits the
    // new values.
    m_dispatcher->sendOperation(Op::SetVoltage, m_pDocument->getVoltage().toRawData(block()));
    m_running = false;
    showResults();
    setButtonsEnabled(true);
}

// Undoes a step without a message, which lets the destructor and done() share it with the error
// paths. Callers stop the poll first.
void Tarsil_QuorinGeneric_CalibrateDialog::endStep()
{
    // Comes before restoreSetPoint(), which encodes the voltage with this block.
    block() = m_savedUserData;
    if (m_outputSwitchedOn)
        restoreSetPoint();
    m_running = false;
    showResults();
    setButtonsEnabled(true);
}

// The step is fully undone before the warning opens, so nothing is left running while the message
// is showing.
void Tarsil_QuorinGeneric_CalibrateDialog::abortStep(const QString& reason)
{
    stopPoll();
    endStep();
    UIDialogs::warning(this, QStringLiteral("Calibration"),
                       reason + QStringLiteral(" Nothing was written to the instrument."));
}

void Tarsil_QuorinGeneric_CalibrateDialog::setButtonsEnabled(bool enabled)
{
    for (QPushButton* button : {m_pVoltageScaleButton, m_pVoltageZeroButton, m_pCurrentScaleButton,
                                m_pCurrentCompensateButton, m_pCurrentZeroButton})
        button->setEnabled(enabled);
}

QString Tarsil_QuorinGeneric_CalibrateDialog::voltageText() const
{
    const QuorinDriver_Generic_UserData& data = m_deligate->getUserData(m_pDocument);
    return QStringLiteral("<b>Scale: </b>%1<br/>").arg(data.voltageGain(), 0, 'f', 4) +
           QStringLiteral("<b>Offset: </b>%1").arg(data.voltageOffset(), 0, 'f', 4);
}

QString Tarsil_QuorinGeneric_CalibrateDialog::currentText() const
{
    const QuorinDriver_Generic_UserData& data = m_deligate->getUserData(m_pDocument);
    return QStringLiteral("<b>Scale: </b>%1<br/>").arg(data.currentGain(), 0, 'f', 4) +
           QStringLiteral("<b>Sense resistor [MOhm]: </b>%1<br/>").arg(data.senseResistance(), 0, 'f', 6) +
           QStringLiteral("<b>Offset: </b>%1").arg(data.currentOffset(), 0, 'f', 4);
}

// Shows the block as it stands in the Document: the new values after finishStep(), the restored
// ones after endStep().
void Tarsil_QuorinGeneric_CalibrateDialog::showResults()
{
    m_pVoltageLabel->setText(voltageText());
    m_pCurrentLabel->setText(currentText());
}
