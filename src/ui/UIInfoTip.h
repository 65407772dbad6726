// A small icon at the upper left corner of a widget whose tool tip carries a message. The
// constructor does all the work: construct it as a temporary and drop it. What lasts is the
// tip label, a child of the widget's parent, until its time-out, until the next tip of the same
// widget replaces it, or until the widget or its parent goes. At most one tip per widget.
#pragma once

#include <QObject>
#include <QString>

class QWidget;
class UIIUserInput;

class UIInfoTip : public QObject
{
public:
    enum Kind {
        Remove = 0, // only removes the widget's current tip
        Error = 1,
        Information = 2
    };

    // timeoutMs -1 keeps the tip until something else removes it.
    UIInfoTip(int kind, QWidget* widget, const QString& message, int timeoutMs);
    // The input's object() must be a widget.
    UIInfoTip(int kind, UIIUserInput* input, const QString& message, int timeoutMs);

    // The dynamic property of a tip label that names the widget it annotates.
    static const char* const PropertyName;
    // The widget's identity as kept in that property (its address as a pointer-sized integer).
    static QVariant identity(const QWidget* widget);

private:
    void show(int kind, QWidget* widget, const QString& message, int timeoutMs);
};
