/*
 * Checks the input's current value and acts only on a refusal: it puts in the correction, then
 * shows the reason for five seconds.
 */
#include "ui/UIWidgetValidator.h"

#include "ui/UIIUserInput.h"
#include "ui/UIIValidator.h"
#include "ui/UIInfoTip.h"

UIWidgetValidator::UIWidgetValidator(UIIUserInput* input, boost::shared_ptr<UIIValidator> validator)
    : QObject(input->object()), m_pInput(input), m_validator(validator)
{
}

UIWidgetValidator::~UIWidgetValidator() = default;

void UIWidgetValidator::validateWidget()
{
    if (!m_validator)
        return;
    const UIValidationResult result = m_validator->validate(m_pInput->value());
    if (result.ok)
        return;
    // With a bound UIWidgetFor input, this also writes the correction into the property.
    m_pInput->setValue(result.correctedValue);
    UIInfoTip(UIInfoTip::Error, m_pInput, result.message, 5000);
}
