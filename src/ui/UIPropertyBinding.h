// UIPropertyBinding<Traits>: keeps one property of a value set and one input in step, both
// ways. A change of the property sets the input; a value the user commits in the input is
// stored in the property. A guard keeps the two directions from chasing each other.
//
// A panel creates the binding with new and hands it at once to the input's setBinding; the
// input's widget owns it from then on. Once the value set is destroyed the binding is inert.
#pragma once

#include "ui/UIIBinding.h"
#include "ui/UIIUserInput.h"

#include <Properties>

#include <QObject>
#include <QVariant>

template <class Traits>
class UIPropertyBinding : public QObject, public UIIBinding, public Properties<Traits>::IChangeObserver
{
public:
    UIPropertyBinding(Properties<Traits>* properties, int id)
        : QObject(nullptr), m_pProperties(properties), m_id(id)
    {
        if (m_pProperties)
            m_pProperties->addObserver(this);
    }

    ~UIPropertyBinding() override
    {
        if (m_pProperties)
            m_pProperties->removeObserver(this);
    }

    // Property to input. The input's setValue writes the value as the input now shows it
    // (limited to its range and decimals) back into the property.
    void updateUI() override
    {
        if (!m_pProperties || !m_pInput)
            return;
        m_pInput->setValue(m_pProperties->value(m_id));
    }

    // Input to property.
    void updateProperty() override
    {
        if (m_updating)
            return;
        m_updating = true;
        if (m_pProperties && m_pInput)
            m_pProperties->setValue(m_id, m_pInput->value());
        // Another observer may have stored a different value while the set told its observers:
        // the input then shows that one.
        if (m_pProperties && m_pInput) {
            const QVariant stored = m_pProperties->value(m_id);
            if (m_pInput->value() != stored)
                m_pInput->setValue(stored);
        }
        m_updating = false;
    }

    void setParent(QObject* parent) override { QObject::setParent(parent); }
    void setInput(UIIUserInput* input) override { m_pInput = input; }

    // Focus-out check of the value set; the value sets produce no findings, and any are dropped.
    void validate() override
    {
        m_updating = true;
        if (m_pProperties)
            m_pProperties->validate();
        m_updating = false;
    }

    void onChanged(int id, const QVariant& value) override
    {
        if (!m_updating && id == m_id && m_pProperties)
            updateUI();
    }

    void onError(int id, const QString& message) override
    {
        if (id != m_id || !m_pProperties)
            return;
        updateUI();
        if (m_pInput)
            m_pInput->showError(message);
    }

    void onDetach(Properties<Traits>* source) override { m_pProperties = nullptr; }

    int id() const { return m_id; }

private:
    Properties<Traits>* m_pProperties;
    UIIUserInput* m_pInput = nullptr;
    int m_id;
    bool m_updating = false;
};
