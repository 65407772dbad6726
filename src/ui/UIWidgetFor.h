// UIWidgetFor<W>: a Qt input widget (check box, combo box, spin box, double spin box or line
// edit) that is also a UIIWidget. It reports its events through relays, one per relay kind, so
// that panels, bindings, enabling rules and validators can listen without knowing the widget
// class. A template cannot carry a meta-object of its own: the relays carry the signals.
//
// The interface's names hide some of the widget class's own: value(), text() and setValue()
// speak QVariant (a check box's text() is "On" or "Off", not its label), and connect() is the
// relay connection, so a class derived from an adaptor writes QObject::connect for Qt's.
#pragma once

#include "ui/UIIBinding.h"
#include "ui/UIIValidator.h"
#include "ui/UIIWidget.h"
#include "ui/UISignalRelay.h"
#include "ui/UISignalRelayMethodCall.h"
#include "ui/UIInfoTip.h"
#include "ui/UIWidgetEnabler.h"
#include "ui/UIWidgetValidator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QVariant>

template <class W>
class UIWidgetFor : public W, public UIIWidget
{
public:
    // The widget is created without a parent; the layout it is put into adopts it.
    UIWidgetFor();
    ~UIWidgetFor() override;

    QVariant value() const override;
    QString text() const override;
    void setValue(const QVariant& value) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    void addValidator(boost::shared_ptr<UIIValidator> validator) override;
    void dependsOn(UIIUserInput* other) override;
    QObject* object() override { return this; }
    QWidget* widget() override { return this; }
    void connect(const QObject* receiver, const char* member, int kind) override;
    void setBinding(UIIBinding* binding) override;
    void showError(const QString& message) override;
    void setBuddy(QWidget* buddy) override { m_pBuddy = buddy; }

    // Enabling rules with this input as their source: the target is enabled (disabled) whenever
    // this input shows value. The rule takes effect at once and lives as a child of this input.
    void enableWhen(UIIUserInput* target, const QVariant& value) { addRule(UIWidgetEnabler::EnableWhenEqual, target, value); }
    void disableWhen(UIIUserInput* target, const QVariant& value) { addRule(UIWidgetEnabler::DisableWhenEqual, target, value); }

    // Combo box only: one item per entry in key order (text = key, item data = value).
    void addItems(const QMap<QString, QVariant>& items);

protected:
    void focusOutEvent(QFocusEvent* event) override;

    UISignalRelay* relay(int kind) const { return m_relays.value(kind); }
    void fireRelay(int kind)
    {
        if (UISignalRelay* r = relay(kind))
            r->slot();
    }

private:
    // Blocks the listeners of relays 0 and 11 and returns what they were before, for restore.
    QPair<bool, bool> blockUserRelays()
    {
        return qMakePair(relay(UIIUserInput::Edited)->blockSignals(true),
                         relay(UIIUserInput::Committed)->blockSignals(true));
    }
    void restoreUserRelays(const QPair<bool, bool>& before)
    {
        relay(UIIUserInput::Edited)->blockSignals(before.first);
        relay(UIIUserInput::Committed)->blockSignals(before.second);
    }
    void createRelays();
    void connectWidgetSignals();
    void addRule(int mode, UIIUserInput* target, const QVariant& value);

    UIIBinding* m_pBinding = nullptr;
    QMap<int, UISignalRelay*> m_relays;
    // Not owned; a label removed before its input leaves nothing behind to enable.
    QPointer<QWidget> m_pBuddy;
};

template <class W>
UIWidgetFor<W>::UIWidgetFor() : W(nullptr)
{
    createRelays();
    connectWidgetSignals();
}

template <class W>
UIWidgetFor<W>::~UIWidgetFor()
{
    // The relays, the binding, the validators and the rules are children of the widget and go
    // with it. Nothing the widget class emits while it tears down may reach them any more: the
    // binding would ask this input, which is half gone, for its value.
    const QList<UISignalRelay*> relays = m_relays.values();
    for (UISignalRelay* r : relays)
        QObject::disconnect(this, nullptr, r, nullptr);
    m_relays.clear();
}

template <class W>
void UIWidgetFor<W>::createRelays()
{
    const int kinds[] = { UIIUserInput::Committed, UIIUserInput::Changed, UIIUserInput::Edited,
                          UIIUserInput::EditingFinished, UIIUserInput::FocusLost,
                          UIIUserInput::SetByProgram };
    for (int kind : kinds)
        m_relays.insert(kind, new UISignalRelay(this));
}

template <class W>
void UIWidgetFor<W>::setEnabled(bool enabled)
{
    W::setEnabled(enabled);
    if (m_pBuddy)
        m_pBuddy->setEnabled(enabled);
}

template <class W>
bool UIWidgetFor<W>::isEnabled() const
{
    return W::isEnabled();
}

template <class W>
void UIWidgetFor<W>::addValidator(boost::shared_ptr<UIIValidator> validator)
{
    Q_ASSERT_X(validator, "UIWidgetFor::addValidator", "empty validator");
    if (!validator)
        return;
    UIWidgetValidator* v = new UIWidgetValidator(this, validator);
    QObject::connect(relay(UIIUserInput::EditingFinished), &UISignalRelay::signal, v,
                     &UIWidgetValidator::validateWidget);
}

template <class W>
void UIWidgetFor<W>::dependsOn(UIIUserInput* other)
{
    Q_ASSERT_X(other, "UIWidgetFor::dependsOn", "no input to depend on");
    if (other)
        other->connect(relay(UIIUserInput::EditingFinished), SLOT(slot()), UIIUserInput::EditingFinished);
}

template <class W>
void UIWidgetFor<W>::connect(const QObject* receiver, const char* member, int kind)
{
    UISignalRelay* r = relay(kind);
    if (r && receiver && member)
        QObject::connect(r, SIGNAL(signal()), receiver, member);
}

template <class W>
void UIWidgetFor<W>::setBinding(UIIBinding* binding)
{
    if (binding && binding == m_pBinding)
        return;
    UISignalRelay* committed = relay(UIIUserInput::Committed);
    if (m_pBinding) {
        const QList<UISignalRelayCall*> calls = committed->calls();
        for (UISignalRelayCall* c : calls) {
            auto* methodCall = dynamic_cast<UISignalRelayMethodCall<UIIBinding>*>(c);
            if (methodCall && methodCall->target() == m_pBinding)
                committed->removeCall(c);
        }
        delete m_pBinding;
    }
    m_pBinding = binding;
    if (!binding)
        return;
    binding->setParent(this);
    binding->setInput(this);
    committed->addCall(new UISignalRelayMethodCall<UIIBinding>(binding, &UIIBinding::updateProperty));
    binding->updateUI();
}

template <class W>
void UIWidgetFor<W>::showError(const QString& message)
{
    UIInfoTip(UIInfoTip::Error, static_cast<QWidget*>(this), message, 5000);
}

template <class W>
void UIWidgetFor<W>::addItems(const QMap<QString, QVariant>& items)
{
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        W::addItem(it.key(), it.value());
}

template <class W>
void UIWidgetFor<W>::focusOutEvent(QFocusEvent* event)
{
    W::focusOutEvent(event);
    if (m_pBinding)
        m_pBinding->validate();
    fireRelay(UIIUserInput::FocusLost);
}

template <class W>
void UIWidgetFor<W>::addRule(int mode, UIIUserInput* target, const QVariant& value)
{
    Q_ASSERT_X(target, "UIWidgetFor::addRule", "enabling rule without a target");
    if (!target)
        return;
    UIWidgetEnabler* enabler = new UIWidgetEnabler(this, target);
    enabler->setMode(mode);
    enabler->setValue(value);
    QObject::connect(relay(UIIUserInput::Changed), &UISignalRelay::signal, enabler,
                     &UIWidgetEnabler::onSourceChanged);
    enabler->onSourceChanged();
}

// What differs per widget kind lives in UIWidgetFor.cpp.
template <> void UIWidgetFor<QComboBox>::createRelays();
template <> void UIWidgetFor<QComboBox>::addValidator(boost::shared_ptr<UIIValidator> validator);
template <> void UIWidgetFor<QComboBox>::dependsOn(UIIUserInput* other);

template <> void UIWidgetFor<QCheckBox>::connectWidgetSignals();
template <> void UIWidgetFor<QComboBox>::connectWidgetSignals();
template <> void UIWidgetFor<QDoubleSpinBox>::connectWidgetSignals();
template <> void UIWidgetFor<QLineEdit>::connectWidgetSignals();
template <> void UIWidgetFor<QSpinBox>::connectWidgetSignals();

template <> QVariant UIWidgetFor<QCheckBox>::value() const;
template <> QVariant UIWidgetFor<QComboBox>::value() const;
template <> QVariant UIWidgetFor<QDoubleSpinBox>::value() const;
template <> QVariant UIWidgetFor<QLineEdit>::value() const;
template <> QVariant UIWidgetFor<QSpinBox>::value() const;

template <> QString UIWidgetFor<QCheckBox>::text() const;
template <> QString UIWidgetFor<QComboBox>::text() const;
template <> QString UIWidgetFor<QDoubleSpinBox>::text() const;
template <> QString UIWidgetFor<QLineEdit>::text() const;
template <> QString UIWidgetFor<QSpinBox>::text() const;

template <> void UIWidgetFor<QCheckBox>::setValue(const QVariant& value);
template <> void UIWidgetFor<QComboBox>::setValue(const QVariant& value);
template <> void UIWidgetFor<QDoubleSpinBox>::setValue(const QVariant& value);
template <> void UIWidgetFor<QLineEdit>::setValue(const QVariant& value);
template <> void UIWidgetFor<QSpinBox>::setValue(const QVariant& value);
