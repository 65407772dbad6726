// Runs a validator on its input whenever an edit of the input is finished; a refused value is
// replaced by the validator's correction and the reason is shown as an error tip.
#pragma once

#include <QObject>

#include <boost/shared_ptr.hpp>

class UIIUserInput;
class UIIValidator;

class UIWidgetValidator : public QObject
{
    Q_OBJECT

public:
    // Child of the input's object: it dies with the input.
    UIWidgetValidator(UIIUserInput* input, boost::shared_ptr<UIIValidator> validator);
    ~UIWidgetValidator() override;

public slots:
    void validateWidget();

private:
    UIIUserInput* m_pInput;
    boost::shared_ptr<UIIValidator> m_validator;
};
