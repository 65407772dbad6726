// A script's "pwmoverride" action: when it runs, it writes the PWM outputs of the family's
// Document to the instrument, with the script's duty cycle on each output whose override is on
// and the Document's own setting on the others, and tells every registered PWM panel which
// outputs it now holds. A held output is not written by its panel until an action releases it.
#pragma once

#include "frontend/TarsilIScriptAction.h"

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QList>
#include <QObject>
#include <QPointer>

#include <boost/shared_ptr.hpp>

class Tarsil_I_Document;
class Tarsil_II_Document;
class Tarsil_QuorinAlto_Document;

class TarsilPWMOverrideScriptActionTraits
{
};

class TarsilPWMOverrideScriptAction : public TarsilIScriptAction,
                                      public TarsilPWMOverrideScriptActionTraits,
                                      public Properties<TarsilPWMOverrideScriptActionTraits>
{
public:
    // A panel whose outputs an override action holds or releases.
    class IPWMOverride
    {
    public:
        virtual void setOverride1(bool held) = 0;
        virtual void setOverride2(bool held) = 0;

    protected:
        ~IPWMOverride() {}
    };

    enum Id {
        DutyCycle1Override = 0, // bool, false
        DutyCycle2Override = 1, // bool, false
        DutyCycle1 = 2,         // int 0 .. 100, 0
        DutyCycle2 = 3          // int 0 .. 100, 0
    };

    TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result, Tarsil_II_Document* document);
    TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result, Tarsil_I_Document* document);
    TarsilPWMOverrideScriptAction(const QDomNode& element, XmlScriptResult& result,
                                  Tarsil_QuorinAlto_Document* document);
    ~TarsilPWMOverrideScriptAction() override;

    // Registers a panel; the same panel added twice is told twice. A panel that is a QObject is
    // watched: once destroyed it is no longer told, while the requests still go out.
    void addObserver(IPWMOverride* observer);

    void execute(TarsilRequestDispatcherBase* dispatcher) override;

private:
    struct Observer
    {
        IPWMOverride* observer;
        bool guarded;
        QPointer<QObject> guard;
    };

    void initialise();
    void parse(const QDomNode& element, XmlScriptResult& result, bool singleOutput);
    void notify(bool output1, bool held);

    QList<Observer> m_observers;
    Tarsil_I_Document* m_pTarsilIDocument = nullptr;
    Tarsil_II_Document* m_pTarsilIIDocument = nullptr;
    Tarsil_QuorinAlto_Document* m_pQuorinAltoDocument = nullptr;
};

typedef boost::shared_ptr<TarsilPWMOverrideScriptAction> TarsilPWMOverrideScriptActionPtr;
typedef QList<TarsilPWMOverrideScriptActionPtr> TarsilPWMOverrideScriptActionList;
