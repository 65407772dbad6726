/*
 * Runs a script's PWM override by writing the outputs to the instrument and telling the registered
 * panels which outputs are held. Each constructor stores one family's document, sets the defaults
 * and then parses the element; the stored document later decides which branch of execution runs.
 * Panels must be registered before the action executes, since they are told only during that call.
 * The documents are read but not changed, so the user's own duty cycle is still there when a later
 * action releases the output.
 */
#include "controls/TarsilPWMOverrideScriptAction.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

typedef TarsilPWMOverrideScriptAction Action;

namespace {

// The request type selects the instrument family; the command code and payload are passed through
// unchanged. The dispatcher must not be null, which execute() checks before the first call.
template <class Request>
void sendCommand(TarsilRequestDispatcherBase* dispatcher, char command, const QByteArray& payload)
{
    boost::shared_ptr<Request> request(new Request(command));
    request->setPayload(payload);
    // Without owner: an override is never dropped as a duplicate of a pending write.
    dispatcher->sendRequest(request, nullptr);
}

} // namespace

// The other two document pointers stay null through their in-class initialisers, and execute()
// relies on that to find the family. Two outputs, hence singleOutput is false.
TarsilPWMOverrideScriptAction::TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result,
                                                             Tarsil_II_Document* document)
    : m_pTarsilIIDocument(document)
{
    initialise();
    parse(element, result, false);
}

TarsilPWMOverrideScriptAction::TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result,
                                                             Tarsil_I_Document* document)
    : m_pTarsilIDocument(document)
{
    initialise();
    parse(element, result, true);
}

TarsilPWMOverrideScriptAction::TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result,
                                                             Tarsil_QuorinAlto_Document* document)
    : m_pQuorinAltoDocument(document)
{
    initialise();
    parse(element, result, true);
}

TarsilPWMOverrideScriptAction::~TarsilPWMOverrideScriptAction()
{
    // Drops only the entries; the panels they point to are not deleted here.
    m_observers.clear();
}

// Has to run before parse(), or it would reset what the script supplied.
void TarsilPWMOverrideScriptAction::initialise()
{
    setValue(DutyCycle1Override, false);
    setValue(DutyCycle2Override, false);
    setValue(DutyCycle1, 0);
    setValue(DutyCycle2, 0);
}

void TarsilPWMOverrideScriptAction::parse(const QDomNode& element, XmlScriptResult& result, bool singleOutput)
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Action, bool>(QStringLiteral("DutyCycle1Override"), false, this,
                                                        DutyCycle1Override));
    attributes.add(new XmlScriptAttribute<Action, int>(QStringLiteral("DutyCycle1"), 0, 100, false, this, DutyCycle1));
    // A single-output family accepts the name without a number as well, and both spellings fill
    // the same Id. The attributes of output 2 are not registered there, so DutyCycle2Override
    // keeps its default of false.
    if (singleOutput) {
        attributes.add(new XmlScriptAttribute<Action, bool>(QStringLiteral("DutyCycleOverride"), false, this,
                                                            DutyCycle1Override));
        attributes.add(new XmlScriptAttribute<Action, int>(QStringLiteral("DutyCycle"), 0, 100, false, this,
                                                           DutyCycle1));
    } else {
        attributes.add(new XmlScriptAttribute<Action, bool>(QStringLiteral("DutyCycle2Override"), false, this,
                                                            DutyCycle2Override));
        attributes.add(new XmlScriptAttribute<Action, int>(QStringLiteral("DutyCycle2"), 0, 100, false, this,
                                                           DutyCycle2));
    }
    result.add(attributes.parse(element));
}

void TarsilPWMOverrideScriptAction::addObserver(IPWMOverride* observer)
{
    if (!observer)
        return;
    Observer entry;
    entry.observer = observer;
    // The interface is not derived from QObject, so the cast looks at the complete object behind
    // it. The extra flag is needed because a null guard alone is ambiguous: the panel was
    // destroyed, or it never was a QObject.
    QObject* object = dynamic_cast<QObject*>(observer);
    entry.guarded = object != nullptr;
    entry.guard = object;
    m_observers.append(entry);
}

void TarsilPWMOverrideScriptAction::notify(bool output1, bool held)
{
    // A copy: a panel told here may not change the list, but a destroyed one is left out.
    const QList<Observer> observers = m_observers;
    for (const Observer& entry : observers) {
        if (entry.guarded && !entry.guard)
            continue;
        if (output1)
            entry.observer->setOverride1(held);
        else
            entry.observer->setOverride2(held);
    }
}

void TarsilPWMOverrideScriptAction::execute(TarsilRequestDispatcherBase* dispatcher)
{
    Q_ASSERT_X(dispatcher, "TarsilPWMOverrideScriptAction::execute", "dispatcher");
    if (!dispatcher)
        return;
    const bool override1 = value(DutyCycle1Override).toBool();
    const bool override2 = value(DutyCycle2Override).toBool();

    if (m_pTarsilIIDocument) {
        // A local copy, so the override does not reach the document. With 40 % in the document and
        // a script value of 75, 75 is sent and 40 stays stored; a later action with the override
        // off sends 40 again. Mode and level still come from the document.
        Tarsil_II_DriverPWM pwm1 = m_pTarsilIIDocument->getPWM1();
        if (override1)
            pwm1.setValue(Tarsil_II_DriverPWM::DutyCycle, value(DutyCycle1).toInt());
        // The false stands where the PWM panel passes its timer-active flag, so an override is
        // written as if no countdown were running.
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x23, pwm1.toRawData(false));
        // Told on every run, also with false, because that is what releases an output held by an
        // earlier action.
        notify(true, override1);

        Tarsil_II_DriverPWM pwm2 = m_pTarsilIIDocument->getPWM2();
        if (override2)
            pwm2.setValue(Tarsil_II_DriverPWM::DutyCycle, value(DutyCycle2).toInt());
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x24, pwm2.toRawData(false));
        notify(false, override2);

        // Frequency and the command without payload follow both outputs, in the same order as in
        // the panel's own write.
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x22,
                                                 m_pTarsilIIDocument->getPWMFrequency().toRawData());
        sendCommand<Tarsil_II_DriverCommRequest>(dispatcher, 0x2a, QByteArray());
    } else if (m_pTarsilIDocument) {
        Tarsil_I_DriverPWM pwm = m_pTarsilIDocument->getPWM();
        if (override1)
            pwm.setValue(Tarsil_I_DriverPWM::DutyCycle, value(DutyCycle1).toInt());
        sendCommand<Tarsil_I_DriverCommRequest>(dispatcher, 0x23, pwm.toRawData());
        notify(true, override1);
    } else if (m_pQuorinAltoDocument) {
        QuorinDriver_Alto_PWM pwm = m_pQuorinAltoDocument->getPWM();
        if (override1)
            pwm.setValue(QuorinDriver_Alto_PWM::DutyCycle, value(DutyCycle1).toInt());
        // The codes differ by family: here 0x24 carries the output and 0x23 the frequency, while
        // for the Tarsil II these are its two outputs. Don't share them between branches.
        sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x24, pwm.toRawData());
        notify(true, override1);
        sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x23,
                                                   m_pQuorinAltoDocument->getPWMFrequency().toRawData());
        sendCommand<QuorinDriver_Alto_CommRequest>(dispatcher, 0x28, QByteArray());
    } else {
        // Reached only if the constructor was given a null document; nothing is sent then.
        Q_ASSERT_X(false, "TarsilPWMOverrideScriptAction::execute", "no Document");
    }
}
