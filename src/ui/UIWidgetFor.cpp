#include "ui/UIWidgetFor.h"

#include "settings/VariantConversion.h"

// ---- relays -------------------------------------------------------------------------------

// A combo box finishes an edit with every change of the current item: kinds 1 and 2 are one
// and the same relay.
template <>
void UIWidgetFor<QComboBox>::createRelays()
{
    m_relays.insert(UIIUserInput::Committed, new UISignalRelay(this));
    m_relays.insert(UIIUserInput::Changed, new UISignalRelay(this));
    m_relays.insert(UIIUserInput::Edited, new UISignalRelay(this));
    m_relays.insert(UIIUserInput::FocusLost, new UISignalRelay(this));
    m_relays.insert(UIIUserInput::EditingFinished, m_relays.value(UIIUserInput::Changed));
    m_relays.insert(UIIUserInput::SetByProgram, new UISignalRelay(this));
}

// One user change runs the relays in connection order: the value is committed (11) before the
// listeners of a change (2) and of a user edit (0) hear of it.
template <>
void UIWidgetFor<QCheckBox>::connectWidgetSignals()
{
    const int order[] = { Committed, Changed, Edited, EditingFinished };
    for (int kind : order)
        QObject::connect(this, &QCheckBox::stateChanged, relay(kind), &UISignalRelay::slot);
}

template <>
void UIWidgetFor<QComboBox>::connectWidgetSignals()
{
    const int order[] = { Committed, Changed, Edited };
    for (int kind : order)
        QObject::connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), relay(kind),
                         &UISignalRelay::slot);
}

template <>
void UIWidgetFor<QDoubleSpinBox>::connectWidgetSignals()
{
    const int order[] = { Committed, Changed, Edited };
    for (int kind : order)
        QObject::connect(this, QOverload<double>::of(&QDoubleSpinBox::valueChanged), relay(kind),
                         &UISignalRelay::slot);
    QObject::connect(this, &QDoubleSpinBox::editingFinished, relay(EditingFinished), &UISignalRelay::slot);
}

// A line edit commits only when an edit is finished; every keystroke is an edit of its own.
template <>
void UIWidgetFor<QLineEdit>::connectWidgetSignals()
{
    QObject::connect(this, &QLineEdit::editingFinished, relay(Committed), &UISignalRelay::slot);
    QObject::connect(this, &QLineEdit::editingFinished, relay(EditingFinished), &UISignalRelay::slot);
    QObject::connect(this, &QLineEdit::textChanged, relay(Changed), &UISignalRelay::slot);
    QObject::connect(this, &QLineEdit::textEdited, relay(Edited), &UISignalRelay::slot);
}

template <>
void UIWidgetFor<QSpinBox>::connectWidgetSignals()
{
    const int order[] = { Committed, Changed, Edited };
    for (int kind : order)
        QObject::connect(this, QOverload<int>::of(&QSpinBox::valueChanged), relay(kind),
                         &UISignalRelay::slot);
    QObject::connect(this, &QSpinBox::editingFinished, relay(EditingFinished), &UISignalRelay::slot);
}

// ---- what a combo box does not support ------------------------------------------------------

template <>
void UIWidgetFor<QComboBox>::addValidator(boost::shared_ptr<UIIValidator> validator)
{
    // The validator given is released here.
    Q_ASSERT_X(false, "UIWidgetFor<QComboBox>::addValidator", "a combo box takes no validator");
}

template <>
void UIWidgetFor<QComboBox>::dependsOn(UIIUserInput* other)
{
    Q_ASSERT_X(false, "UIWidgetFor<QComboBox>::dependsOn", "a combo box depends on no input");
}

// ---- value ----------------------------------------------------------------------------------

template <>
QVariant UIWidgetFor<QCheckBox>::value() const
{
    return checkState() == Qt::Checked;
}

template <>
QVariant UIWidgetFor<QComboBox>::value() const
{
    return itemData(currentIndex(), Qt::UserRole);
}

template <>
QVariant UIWidgetFor<QDoubleSpinBox>::value() const
{
    return QDoubleSpinBox::value();
}

template <>
QVariant UIWidgetFor<QLineEdit>::value() const
{
    return QLineEdit::text();
}

template <>
QVariant UIWidgetFor<QSpinBox>::value() const
{
    return QSpinBox::value();
}

// ---- text -----------------------------------------------------------------------------------

template <>
QString UIWidgetFor<QCheckBox>::text() const
{
    return checkState() == Qt::Checked ? QStringLiteral("On") : QStringLiteral("Off");
}

template <>
QString UIWidgetFor<QComboBox>::text() const
{
    return itemText(currentIndex());
}

template <>
QString UIWidgetFor<QDoubleSpinBox>::text() const
{
    return QString::number(QDoubleSpinBox::value(), 'g', 6);
}

template <>
QString UIWidgetFor<QLineEdit>::text() const
{
    return QLineEdit::text();
}

template <>
QString UIWidgetFor<QSpinBox>::text() const
{
    return QString::number(QSpinBox::value());
}

// ---- setValue -------------------------------------------------------------------------------
// The program sets the input: the listeners of user edits (0) and of commits (11) stay silent,
// but relay 11 still runs its calls, so a bound input writes the value as it now shows it back
// into its property.

template <>
void UIWidgetFor<QCheckBox>::setValue(const QVariant& value)
{
    const QPair<bool, bool> before = blockUserRelays();
    setChecked(value.toBool());
    if (m_pBinding)
        m_pBinding->updateProperty();
    fireRelay(SetByProgram);
    restoreUserRelays(before);
}

template <>
void UIWidgetFor<QComboBox>::setValue(const QVariant& value)
{
    const QPair<bool, bool> before = blockUserRelays();
    const int n = count();
    for (int i = 0; i < n; ++i) {
        if (itemData(i, Qt::UserRole) == value) {
            setCurrentIndex(i);
            fireRelay(SetByProgram);
            restoreUserRelays(before);
            if (m_pBinding)
                m_pBinding->updateProperty();
            return;
        }
    }
    // No item carries the value: show the first item. Only a change of the item stores its
    // data in a bound property (through relay 11's call).
    setCurrentIndex(0);
    restoreUserRelays(before);
}

template <>
void UIWidgetFor<QDoubleSpinBox>::setValue(const QVariant& value)
{
    const QPair<bool, bool> before = blockUserRelays();
    QDoubleSpinBox::setValue(variantToDouble(value));
    fireRelay(SetByProgram);
    if (m_pBinding)
        m_pBinding->updateProperty();
    restoreUserRelays(before);
}

template <>
void UIWidgetFor<QLineEdit>::setValue(const QVariant& value)
{
    setText(variantToString(value));
    fireRelay(SetByProgram);
    if (m_pBinding)
        m_pBinding->updateProperty();
}

template <>
void UIWidgetFor<QSpinBox>::setValue(const QVariant& value)
{
    const QPair<bool, bool> before = blockUserRelays();
    QSpinBox::setValue(variantToInt(value));
    fireRelay(SetByProgram);
    if (m_pBinding)
        m_pBinding->updateProperty();
    restoreUserRelays(before);
}
