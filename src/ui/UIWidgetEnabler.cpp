/*
 * Compares the source's current value with the rule's value and switches the target on a match.
 * Mode and value must be set before the first onSourceChanged, since a fresh rule has NoMode and
 * asserts.
 */
#include "ui/UIWidgetEnabler.h"

#include "ui/UIIUserInput.h"

UIWidgetEnabler::UIWidgetEnabler(UIIUserInput* source, UIIUserInput* target)
    : QObject(source->object()), m_pSource(source), m_pTarget(target)
{
    connect(target->object(), &QObject::destroyed, this, &UIWidgetEnabler::onTargetDestroyed);
}

void UIWidgetEnabler::onSourceChanged()
{
    if (!m_pTarget)
        return;
    const QVariant shown = m_pSource->value();
    switch (m_mode) {
    case EnableWhenEqual:
        if (shown == m_value)
            m_pTarget->setEnabled(true);
        break;
    case DisableWhenEqual:
        if (shown == m_value)
            m_pTarget->setEnabled(false);
        break;
    default:
        Q_ASSERT_X(false, "UIWidgetEnabler::onSourceChanged", "rule without a mode");
        break;
    }
}

void UIWidgetEnabler::onTargetDestroyed()
{
    // Cleared at once because deleteLater waits for the event loop, and the source may change
    // before then.
    m_pTarget = nullptr;
    deleteLater();
}
