// What an input sees of its property binding.
#pragma once

class QObject;
class UIIUserInput;

class UIIBinding
{
public:
    virtual ~UIIBinding() {}
    // Property to input.
    virtual void updateUI() = 0;
    // Input to property.
    virtual void updateProperty() = 0;
    // parent owns the binding from now on.
    virtual void setParent(QObject* parent) = 0;
    // The input this binding serves.
    virtual void setInput(UIIUserInput* input) = 0;
    // Focus-out check of the value set.
    virtual void validate() = 0;
};
