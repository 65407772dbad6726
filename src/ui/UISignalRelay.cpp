#include "ui/UISignalRelay.h"

#include "ui/UISignalRelayCall.h"

#include <QPointer>

UISignalRelay::UISignalRelay(QObject* parent) : QObject(parent) {}

UISignalRelay::~UISignalRelay()
{
    // The calls are children and go with them.
    m_calls.clear();
}

void UISignalRelay::addCall(UISignalRelayCall* call)
{
    call->setParent(this);
    m_calls.insert(call);
}

void UISignalRelay::removeCall(UISignalRelayCall* call)
{
    if (m_calls.remove(call))
        delete call;
}

QList<UISignalRelayCall*> UISignalRelay::calls() const
{
    return m_calls.values();
}

void UISignalRelay::slot()
{
    // A listener may delete the input (and with it this relay), and a call or a listener may
    // remove calls (a new binding replaces the old one): run only the calls still in the relay.
    QPointer<UISignalRelay> alive(this);
    emit signal();
    if (!alive)
        return;
    const QList<UISignalRelayCall*> snapshot = m_calls.values();
    for (UISignalRelayCall* call : snapshot) {
        if (!alive)
            return;
        if (m_calls.contains(call))
            call->call();
    }
}
