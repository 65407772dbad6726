/*
 * Keeps a name-to-pointer map in which an unregistered name asserts in debug builds and otherwise
 * yields null.
 */
#include "ui/UIUserInputRegister.h"

void UIUserInputRegister::registerInput(const QString& name, UIIUserInput* input)
{
    m_inputs.insert(name, input);
}

UIIUserInput* UIUserInputRegister::input(const QString& name) const
{
    Q_ASSERT_X(m_inputs.contains(name), "UIUserInputRegister::input", qPrintable(name));
    return m_inputs.value(name, nullptr);
}
