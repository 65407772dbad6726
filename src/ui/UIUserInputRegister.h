// Inputs by name, handed from a builder that creates several inputs to the panel that binds
// them. A plain value: it neither owns nor watches its inputs.
#pragma once

#include <QMap>
#include <QString>

class UIIUserInput;

class UIUserInputRegister
{
public:
    // Stores input under name, replacing an earlier entry of that name.
    void registerInput(const QString& name, UIIUserInput* input);
    // The input stored under name; name must have been registered.
    UIIUserInput* input(const QString& name) const;

private:
    QMap<QString, UIIUserInput*> m_inputs;
};
