// An enabling rule: watches the value of a source input and enables or disables a target input
// whenever the source shows a given value. A rule never undoes its own effect: with no matching
// rule, a target keeps its state.
#pragma once

#include <QObject>
#include <QVariant>

class UIIUserInput;

class UIWidgetEnabler : public QObject
{
    Q_OBJECT

public:
    enum Mode { NoMode = 0, EnableWhenEqual = 2, DisableWhenEqual = 3 };

    // Child of the source's object. Once the target's object is destroyed the rule touches
    // nothing any more and is deleted by the event loop.
    UIWidgetEnabler(UIIUserInput* source, UIIUserInput* target);

    void setMode(int mode) { m_mode = mode; }
    void setValue(const QVariant& value) { m_value = value; }

public slots:
    void onSourceChanged();

private slots:
    void onTargetDestroyed();

private:
    int m_mode = NoMode;
    QVariant m_value;
    UIIUserInput* m_pSource;
    UIIUserInput* m_pTarget;
};
