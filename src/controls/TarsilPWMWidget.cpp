/*
 * Builds the PWM panel for four instrument families and writes its settings to the instrument.
 * Each constructor binds input rows to the value sets in the family's document, connects them to
 * that family's slot and finally calls the slot once, so the instrument gets the document's values
 * straight away. After an edit the slot sends the PWM state from the document, not from the
 * inputs; except on the Trio, it leaves out outputs that a script holds. The Tarsil II panel adds
 * a countdown per output and handles trip events.
 */
#include "controls/TarsilPWMWidget.h"

#include "controls/TarsilPWMWidgetSettings.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"

#include "ui/UIDialogs.h"
#include "ui/UIPropertyBinding.h"
#include "ui/UISignalRelay.h"
#include "ui/UIWidgetFor.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The template argument picks the family's request class. Commands arrive as int and are narrowed
// to char; the codes used here go up to 0x44, so none loses bits.
template <class Request>
void sendCommand(TarsilRequestDispatcherBase* dispatcher, int command, const QByteArray& payload)
{
    boost::shared_ptr<Request> request(new Request(char(command)));
    request->setPayload(payload);
    // Panels write without owner: their requests are never dropped as duplicates, and the
    // result is not examined.
    dispatcher->sendRequest(request, nullptr);
}

// The ids of one output's properties: mode, duty cycle, digital level.
struct OutputIds
{
    int mode;
    int dutyCycle;
    int digital;
};

// What the settings say about the rows of one output. With neither "only" flag set, mode, duty
// cycle and level are shown; with one set, a single input remains; with both set, the output gets
// no row at all.
struct RowOptions
{
    bool pwmOnly;
    bool digiOnly;
    int limit;
    bool triggerModes; // the Trio's waveform start trigger modes
};

// The caller names the limit by its Id because single-output families have one limit and the
// others one per output. The two "only" flags are shared by all outputs of a panel.
RowOptions rowOptions(const TarsilPWMWidgetSettings* settings, int limitId, bool triggerModes)
{
    RowOptions options;
    options.pwmOnly = settings->value(TarsilPWMWidgetSettings::ShowPWMOnly).toBool();
    options.digiOnly = settings->value(TarsilPWMWidgetSettings::ShowDigiOnly).toBool();
    options.limit = settings->value(limitId).toInt();
    options.triggerModes = triggerModes;
    return options;
}

// Keyed by the input's QObject, so that a slot can find the entry from the sender of an edit. It
// is filled only for inputs shown without a mode row.
typedef QHash<const QObject*, std::function<void()>> ModeOfInput;

// The input rows of one output, bound to its value set and connected to the send slot. Without
// the mode row, the one input shown goes into modes, with what puts the output in its mode.
template <class Traits>
void addOutputRows(QFormLayout* form, Properties<Traits>* output, const OutputIds& ids, const RowOptions& options,
                   QObject* panel, const char* slot, ModeOfInput* modes)
{
    UIWidgetFor<QComboBox>* mode = nullptr;
    UIWidgetFor<QSpinBox>* dutyCycle = nullptr;
    UIWidgetFor<QCheckBox>* digital = nullptr;

    if (!options.pwmOnly && !options.digiOnly) {
        mode = new UIWidgetFor<QComboBox>;
        mode->addItem(QStringLiteral("Singe-slope PWM"), 2);
        mode->addItem(QStringLiteral("Digital high/low"), 4);
        if (options.triggerModes) {
            mode->addItem(QStringLiteral("Output 1 waveform start trigger"), 6);
            mode->addItem(QStringLiteral("Output 2 waveform start trigger"), 0x16);
            mode->addItem(QStringLiteral("Output 3 waveform start trigger"), 0x26);
        }
        form->addRow(QStringLiteral("Mode"), mode);
    }
    if (!options.digiOnly) {
        dutyCycle = new UIWidgetFor<QSpinBox>;
        // The configured limit caps what the user can enter: with a limit of 80 the box accepts 0
        // to 80.
        dutyCycle->setRange(0, options.limit);
        form->addRow(QStringLiteral("Duty cycle [%]"), dutyCycle);
    }
    if (!options.pwmOnly) {
        digital = new UIWidgetFor<QCheckBox>;
        form->addRow(QStringLiteral("Digital high"), digital);
    }

    if (mode) {
        // With the mode shown, both other inputs exist.
        mode->disableWhen(dutyCycle, 4);
        // The four rules work in pairs: mode 2 opens the duty cycle and closes the level, mode 4
        // does the reverse. The numbers must match the item data added above.
        mode->enableWhen(dutyCycle, 2);
        mode->disableWhen(digital, 2);
        mode->enableWhen(digital, 4);
    }

    // An output left in the other mode (a script's "digiout" after a run, say) would otherwise
    // take the user's duty cycle or level in a write of that mode, which does not carry it.
    UIIUserInput* single = !mode ? (dutyCycle ? static_cast<UIIUserInput*>(dutyCycle) : digital) : nullptr;
    if (single) {
        // Copied into locals because the closure runs long after this function has returned, when
        // the ids reference is no longer valid. The captured output pointer leads into the
        // document, which therefore has to outlive the panel.
        const int id = ids.mode;
        const int singleMode = dutyCycle ? 2 : 4;
        (*modes)[single->object()] = [output, id, singleMode]() { output->setValue(id, singleMode); };
    }

    typedef UIPropertyBinding<Traits> Binding;
    // Each input is both bound and connected, and both are needed: the binding ties it to the
    // value set, and the slot sends what it finds there. The mode box reports when editing is
    // finished, the other two on each edit.
    if (mode) {
        mode->setBinding(new Binding(output, ids.mode));
        mode->connect(panel, slot, UIIUserInput::EditingFinished);
    }
    if (dutyCycle) {
        dutyCycle->setBinding(new Binding(output, ids.dutyCycle));
        dutyCycle->connect(panel, slot, UIIUserInput::Edited);
    }
    if (digital) {
        digital->setBinding(new Binding(output, ids.digital));
        digital->connect(panel, slot, UIIUserInput::Edited);
    }
}

// The frequency is one value for the whole panel, bound as property 0 of its value set. The lower
// bound of 1 keeps the user from entering zero.
template <class Traits>
void addFrequencyRow(QFormLayout* form, Properties<Traits>* frequency, QObject* panel, const char* slot)
{
    UIWidgetFor<QSpinBox>* spin = new UIWidgetFor<QSpinBox>;
    spin->setRange(1, 200000);
    form->addRow(QStringLiteral("Frequency [Hz]"), spin);
    spin->setBinding(new UIPropertyBinding<Traits>(frequency, 0));
    spin->connect(panel, slot, UIIUserInput::Edited);
}

// The form belongs to the group box, and the group box becomes a child of the panel through the
// layout. Callers only add rows to the returned form and must not delete it.
QFormLayout* addGroup(QBoxLayout* layout, const QString& title)
{
    QGroupBox* group = new QGroupBox(title);
    QFormLayout* form = new QFormLayout(group);
    layout->addWidget(group);
    return form;
}

} // namespace

TarsilPWMWidget::TarsilPWMWidget(QWidget* parent, Tarsil_I_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPWMWidgetSettings* settings)
    : QWidget(parent), m_pTarsilIDocument(document), m_pRequestDispatcher(dispatcher)
{
    // A precondition, checked only in builds with assertions; the code below uses document and
    // settings without a further test.
    Q_ASSERT_X(document && dispatcher && settings, "TarsilPWMWidget", "Tarsil I arguments");
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFormLayout* form = addGroup(layout, QStringLiteral("PWM"));
    const OutputIds ids = { Tarsil_I_DriverPWM::Mode, Tarsil_I_DriverPWM::DutyCycle, Tarsil_I_DriverPWM::State };
    addOutputRows(form, &document->getPWM(), ids, rowOptions(settings, TarsilPWMWidgetSettings::PWMMaxLimit, false),
                  this, SLOT(userChangedTarsilIPWM()), &m_modeOfInput);
    // Called directly, so no input is the sender and takeModeOfEditedInput() changes nothing: the
    // document goes out as it stands.
    userChangedTarsilIPWM();
}

TarsilPWMWidget::TarsilPWMWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPWMWidgetSettings* settings)
    : QWidget(parent), m_pQuorinBassoDocument(document), m_pRequestDispatcher(dispatcher)
{
    Q_ASSERT_X(document && dispatcher && settings, "TarsilPWMWidget", "Basso arguments");
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFormLayout* form = addGroup(layout, QStringLiteral("PWM"));
    const char* slot = SLOT(userChangedQuorinBassoPWM());
    // Without this row the user can't edit the frequency here, but the slot still sends the
    // document's value with every write.
    if (settings->value(TarsilPWMWidgetSettings::ShowFrequency).toBool())
        addFrequencyRow(form, &document->getPWMFrequency(), this, slot);
    const OutputIds ids = { QuorinDriver_Alto_PWM::UpdateMask, QuorinDriver_Alto_PWM::DutyCycle,
                            QuorinDriver_Alto_PWM::State };
    addOutputRows(form, &document->getPWM(), ids, rowOptions(settings, TarsilPWMWidgetSettings::PWMMaxLimit, false),
                  this, slot, &m_modeOfInput);
    userChangedQuorinBassoPWM();
}

TarsilPWMWidget::TarsilPWMWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPWMWidgetSettings* settings)
    : QWidget(parent), m_pQuorinTrioDocument(document), m_pRequestDispatcher(dispatcher)
{
    Q_ASSERT_X(document && dispatcher && settings, "TarsilPWMWidget", "Trio arguments");
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const char* slot = SLOT(userChangedQuorinTrioPWM());
    if (settings->value(TarsilPWMWidgetSettings::ShowFrequency).toBool())
        addFrequencyRow(addGroup(layout, QStringLiteral("PWM")), &document->getPWMFrequency(), this, slot);
    // Decided once, while the panel is built: a major version of 2 or higher offers the three
    // trigger modes, 1 does not.
    const bool triggerModes = dispatcher->getFirmwareVersion().major >= 2;
    const OutputIds ids = { QuorinDriver_Trio_PWM::UpdateMask, QuorinDriver_Trio_PWM::DutyCycle,
                            QuorinDriver_Trio_PWM::State };
    for (int output = 1; output <= 2; ++output) {
        const int showId = output == 1 ? TarsilPWMWidgetSettings::ShowPWM1 : TarsilPWMWidgetSettings::ShowPWM2;
        // Hides only the rows. The slot called at the end still writes both outputs, so a hidden
        // one gets the values its document holds.
        if (!settings->value(showId).toBool())
            continue;
        const int limitId = output == 1 ? TarsilPWMWidgetSettings::PWM1MaxLimit : TarsilPWMWidgetSettings::PWM2MaxLimit;
        QFormLayout* form = addGroup(layout, QStringLiteral("PWM %1").arg(output));
        addOutputRows(form, output == 1 ? &document->getPWM1() : &document->getPWM2(), ids,
                      rowOptions(settings, limitId, triggerModes), this, slot, &m_modeOfInput);
    }
    userChangedQuorinTrioPWM();
}

TarsilPWMWidget::TarsilPWMWidget(QWidget* parent, Tarsil_II_Document* document,
                                 boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                 const TarsilPWMWidgetSettings* settings,
                                 boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
    : QWidget(parent), m_pTarsilIIDocument(document), m_pRequestDispatcher(dispatcher),
      m_pStreamInterpreter(interpreter)
{
    Q_ASSERT_X(document && dispatcher && settings, "TarsilPWMWidget", "Tarsil II arguments");
    Q_ASSERT_X(interpreter, "TarsilPWMWidget", "m_pStreamInterpreter");
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The interpreter is shared and may live longer than this panel, so the destructor has to take
    // the handler back.
    if (m_pStreamInterpreter)
        m_pStreamInterpreter->setTripHandler(this);

    const char* slot = SLOT(userChangedTarsilIIPWM());
    if (settings->value(TarsilPWMWidgetSettings::ShowFrequency).toBool())
        addFrequencyRow(addGroup(layout, QStringLiteral("PWM")), &document->getPWMFrequency(), this, slot);

    const bool showTimer = settings->value(TarsilPWMWidgetSettings::ShowTimer).toBool();
    const OutputIds ids = { Tarsil_II_DriverPWM::Mode, Tarsil_II_DriverPWM::DutyCycle, Tarsil_II_DriverPWM::State };
    typedef UIPropertyBinding<Tarsil_II_DriverPWMTraits> Binding;
    for (int output = 1; output <= 2; ++output) {
        Tarsil_II_DriverPWM* pwm = output == 1 ? &document->getPWM1() : &document->getPWM2();
        // Flag and timer are set up for both outputs before the visibility check, so the later
        // lookups find an entry for a hidden output as well.
        m_timerActive[output] = false;
        QTimer* timer = new QTimer(this);
        m_timers[output] = timer;
        connect(timer, &QTimer::timeout, this, [this, output]() { onUpdateTarsilIITimer(output); });

        const int showId = output == 1 ? TarsilPWMWidgetSettings::ShowPWM1 : TarsilPWMWidgetSettings::ShowPWM2;
        if (!settings->value(showId).toBool())
            continue;
        const int limitId = output == 1 ? TarsilPWMWidgetSettings::PWM1MaxLimit : TarsilPWMWidgetSettings::PWM2MaxLimit;
        QGroupBox* group = new QGroupBox(QStringLiteral("PWM %1").arg(output));
        layout->addWidget(group);
        QVBoxLayout* groupLayout = new QVBoxLayout(group);
        QFormLayout* form = new QFormLayout;
        groupLayout->addLayout(form);
        addOutputRows(form, pwm, ids, rowOptions(settings, limitId, false), this, slot, &m_modeOfInput);
        if (!showTimer)
            continue;

        UIWidgetFor<QCheckBox>* enable = new UIWidgetFor<QCheckBox>;
        form->addRow(QStringLiteral("Enable timer"), enable);
        enable->setBinding(new Binding(pwm, Tarsil_II_DriverPWM::TimerMode));
        enable->connect(this, slot, UIIUserInput::Edited);
        UIWidgetFor<QSpinBox>* seconds = new UIWidgetFor<QSpinBox>;
        seconds->setRange(1, 36000);
        form->addRow(QStringLiteral("Timer [s]"), seconds);
        // Not connected to the slot: changing the time writes nothing by itself and does not alter
        // a running countdown. The value is read at the next start.
        seconds->setBinding(new Binding(pwm, Tarsil_II_DriverPWM::Seconds));

        QHBoxLayout* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        QLabel* label = new QLabel;
        buttons->addWidget(label);
        QPushButton* button = new QPushButton(QStringLiteral("Start/Stop timer"));
        buttons->addWidget(button);
        groupLayout->addLayout(buttons);
        // The lambda carries the output number, so one method serves both buttons. It reacts when
        // the button goes down, not on release.
        connect(button, &QPushButton::pressed, this, [this, output]() { onStartStopTarsilIITimer(output); });
        m_timerButtons[output] = button;
        m_timerLabels[output] = label;
        m_timerRemaining[output] = 0;
        updateTimerLabel(output);
    }
    // Must follow the loop, because the slot also enables or disables the timer buttons created
    // there.
    userChangedTarsilIIPWM();
}

// Clears the raw pointer to this panel that the Tarsil II constructor gave to the interpreter;
// otherwise a later trip would call a destroyed object. The other constructors leave the
// interpreter null, so there is nothing to undo for them.
TarsilPWMWidget::~TarsilPWMWidget()
{
    if (m_pStreamInterpreter)
        m_pStreamInterpreter->setTripHandler(nullptr);
}

void TarsilPWMWidget::userChangedTarsilIPWM()
{
    Q_ASSERT_X(m_pTarsilIDocument, "TarsilPWMWidget", "m_pTarsilIDocument");
    if (!m_pTarsilIDocument)
        return;
    takeModeOfEditedInput();
    // While a script holds the output, an edit is still kept in the document but not sent. The
    // action that releases the output sends the document's setting itself.
    if (!m_override1)
        sendCommand<Tarsil_I_DriverCommRequest>(m_pRequestDispatcher.get(), 0x23,
                                                m_pTarsilIDocument->getPWM().toRawData());
}

// Serves edits, the constructor and the timer methods alike. The timer-active flags go into the
// payload, so a caller that starts or stops a countdown must change its flag before calling this.
void TarsilPWMWidget::userChangedTarsilIIPWM()
{
    Q_ASSERT_X(m_pTarsilIIDocument, "TarsilPWMWidget", "m_pTarsilIIDocument");
    if (!m_pTarsilIIDocument)
        return;
    takeModeOfEditedInput();
    TarsilRequestDispatcherBase* dispatcher = m_pRequestDispatcher.get();
    if (!m_override1)
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x23,
                                                 m_pTarsilIIDocument->getPWM1().toRawData(m_timerActive.value(1)));
    if (!m_override2)
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x24,
                                                 m_pTarsilIIDocument->getPWM2().toRawData(m_timerActive.value(2)));
    // Frequency and the closing command are sent even when both outputs are held, since a hold
    // covers only the output's own settings.
    sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x22, m_pTarsilIIDocument->getPWMFrequency().toRawData());
    sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x2a, QByteArray());

    // The map has entries only for outputs whose timer row was built. A button is usable only
    // while that output's "Enable timer" is set, so it is refreshed after every write.
    for (auto it = m_timerButtons.cbegin(); it != m_timerButtons.cend(); ++it) {
        const Tarsil_II_DriverPWM& pwm = it.key() == 1 ? m_pTarsilIIDocument->getPWM1() : m_pTarsilIIDocument->getPWM2();
        it.value()->setEnabled(pwm.value(Tarsil_II_DriverPWM::TimerMode).toBool());
    }
}

void TarsilPWMWidget::userChangedQuorinBassoPWM()
{
    Q_ASSERT_X(m_pQuorinBassoDocument, "TarsilPWMWidget", "m_pQuorinBassoDocument");
    if (!m_pQuorinBassoDocument)
        return;
    takeModeOfEditedInput();
    TarsilRequestDispatcherBase* dispatcher = m_pRequestDispatcher.get();
    // As in the override action, 0x24 is the output and 0x23 the frequency for this family; only
    // the output write depends on the hold.
    if (!m_override1)
        sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x24, m_pQuorinBassoDocument->getPWM().toRawData());
    sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x23,
                                               m_pQuorinBassoDocument->getPWMFrequency().toRawData());
    sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x28, QByteArray());
}

// No hold is checked, because the override action can't be created for a Trio document. Both
// outputs, the frequency and the closing command go out on each call.
void TarsilPWMWidget::userChangedQuorinTrioPWM()
{
    Q_ASSERT_X(m_pQuorinTrioDocument, "TarsilPWMWidget", "m_pQuorinTrioDocument");
    if (!m_pQuorinTrioDocument)
        return;
    takeModeOfEditedInput();
    TarsilRequestDispatcherBase* dispatcher = m_pRequestDispatcher.get();
    sendCommand<QuorinDriver_Trio_CommRequest>(dispatcher, 0x26, m_pQuorinTrioDocument->getPWM1().toRawData());
    sendCommand<QuorinDriver_Trio_CommRequest>(dispatcher, 0x27, m_pQuorinTrioDocument->getPWM2().toRawData());
    sendCommand<QuorinDriver_Trio_CommRequest>(dispatcher, 0x25,
                                               m_pQuorinTrioDocument->getPWMFrequency().toRawData());
    sendCommand<QuorinDriver_Trio_CommRequest>(dispatcher, 0x30, QByteArray());
}

// Finds the input behind the current signal and, if it is shown without a mode row, sets its
// output to the matching mode. The slots call this before they build a payload, so an edited duty
// cycle goes out in mode 2 and an edited level in mode 4.
void TarsilPWMWidget::takeModeOfEditedInput()
{
    // An input reports its edits through relays, which are its children.
    const auto* relay = qobject_cast<const UISignalRelay*>(sender());
    // Also the way out when the slot was called by a constructor or a timer method: there the
    // sender is null, a button or a QTimer, and no mode may change.
    if (!relay)
        return;
    const auto setMode = m_modeOfInput.constFind(relay->parent());
    if (setMode != m_modeOfInput.constEnd())
        (*setMode)();
}

// Toggles the countdown of one output. Stopping discards the remaining time, so the next start
// begins again at the full number of seconds.
void TarsilPWMWidget::onStartStopTarsilIITimer(int output)
{
    if (m_timerActive.value(output)) {
        m_timers.value(output)->stop();
        // Cleared before the write below, which reads it; in the other order the instrument would
        // still be told that the timer is active.
        m_timerActive[output] = false;
        m_timerRemaining[output] = 0;
        userChangedTarsilIIPWM();
        updateTimerLabel(output);
        return;
    }
    // Only outputs 1 and 2 get past this point, so an active flag implies that a QTimer exists.
    // The stop branch above relies on that.
    if ((output != 1 && output != 2) || !m_pTarsilIIDocument)
        return;
    const Tarsil_II_DriverPWM& pwm = output == 1 ? m_pTarsilIIDocument->getPWM1() : m_pTarsilIIDocument->getPWM2();
    const int seconds = pwm.value(Tarsil_II_DriverPWM::Seconds).toInt();
    if (seconds == 0)
        return;
    // Flag first, then the write that carries it, then the first tick a second later. Starting
    // with 5 shows "Active (5 s)" at once.
    m_timerActive[output] = true;
    m_timerRemaining[output] = seconds;
    userChangedTarsilIIPWM();
    updateTimerLabel(output);
    m_timers.value(output)->start(1000);
}

// One tick per second. Started with 5, the ticks leave 4, 3, 2, 1 and 0; the fifth stops the
// QTimer, clears the flag and writes the outputs again without it.
void TarsilPWMWidget::onUpdateTarsilIITimer(int output)
{
    // A tick for an output no longer active is forced to zero, so it takes the stopping path
    // instead of counting below zero.
    if (!m_timerActive.value(output))
        m_timerRemaining[output] = 0;
    else
        m_timerRemaining[output] = m_timerRemaining.value(output) - 1;
    if (m_timerRemaining.value(output) == 0) {
        if (QTimer* timer = m_timers.value(output))
            timer->stop();
        m_timerActive[output] = false;
        userChangedTarsilIIPWM();
    }
    updateTimerLabel(output);
}

// Does nothing for an output without a timer row, whose label lookup yields null. Anything below 1
// reads as stopped, so the last active text is "Active (1 s)".
void TarsilPWMWidget::updateTimerLabel(int output)
{
    QLabel* label = m_timerLabels.value(output);
    if (!label)
        return;
    const int remaining = m_timerRemaining.value(output);
    label->setText(remaining < 1 ? QStringLiteral("Stopped") : QStringLiteral("Active (%1 s)").arg(remaining));
}

void TarsilPWMWidget::tripped()
{
    UIDialogs::critical(this, QStringLiteral("PWM tripped"),
                        QStringLiteral("A trip event was encountered. The PWM is disabled."));
    // Sent directly instead of through the slot, so neither a script's hold nor a running
    // countdown keeps these two commands back. They follow the message call, not precede it.
    sendCommand<Tarsil_II_DriverCommRequest>(m_pRequestDispatcher.get(), 0x43, QByteArray());
    sendCommand<Tarsil_II_DriverCommRequest>(m_pRequestDispatcher.get(), 0x44, QByteArray());
}
