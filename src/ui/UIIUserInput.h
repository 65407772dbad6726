// The uniform interface of every input a panel shows: a value as QVariant, enabling together
// with a label, a two-way property binding, validators, and events reported through relays.
#pragma once

#include <QString>
#include <QVariant>

#include <boost/shared_ptr.hpp>

class QObject;
class QWidget;
class UIIBinding;
class UIIValidator;

class UIIUserInput
{
public:
    // The event relays of an input (the kind argument of connect). Kinds 4 to 9 carry no relay.
    enum RelayKind {
        Edited = 0,          // the user has changed the value (silent while setValue runs)
        EditingFinished = 1, // an edit is finished; check and combo boxes: every change of value
        Changed = 2,         // the shown value has changed, whoever changed it
        FocusLost = 3,       // the widget has lost the keyboard focus
        SetByProgram = 10,   // setValue has set the widget
        Committed = 11       // the user's value is to be stored (the binding's update hangs here)
    };

    virtual ~UIIUserInput() {}
    // The value the input shows.
    virtual QVariant value() const = 0;
    // The value as display text.
    virtual QString text() const = 0;
    // Sets the input from a value, as the program (not the user) does it.
    virtual void setValue(const QVariant& value) = 0;
    // Enables or disables the input and its buddy.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // Checks the value whenever an edit is finished. validator must not be empty.
    virtual void addValidator(boost::shared_ptr<UIIValidator> validator) = 0;
    // Re-runs this input's edit-finished reactions whenever other finishes an edit.
    virtual void dependsOn(UIIUserInput* other) = 0;
    // The input as a QObject (parent of its enablers and validators).
    virtual QObject* object() = 0;
    virtual QWidget* widget() = 0;
    // Connects member of receiver (a SLOT() or SIGNAL() signature) to the relay of kind.
    virtual void connect(const QObject* receiver, const char* member, int kind) = 0;
    // Attaches the property binding; the input's widget owns it from then on.
    virtual void setBinding(UIIBinding* binding) = 0;
    // Shows message as an error tip at the input.
    virtual void showError(const QString& message) = 0;
};
