// Checks the value of an input whenever an edit of it is finished.
#pragma once

#include <QString>
#include <QVariant>

// Outcome of one check: when ok is false, message is shown to the user and correctedValue is
// put into the input.
struct UIValidationResult
{
    QString message;
    bool ok = true;
    QVariant correctedValue;
};

// A check shared by any number of inputs (held by boost::shared_ptr). It keeps no reference to
// the inputs. A corrected value must be one the input's setValue converts, and must itself be
// acceptable: putting it into the input can run the check again.
class UIIValidator
{
public:
    virtual ~UIIValidator() {}
    // value is the input's current value(): bool, double, int or QString by widget kind.
    virtual UIValidationResult validate(const QVariant& value) = 0;
};
