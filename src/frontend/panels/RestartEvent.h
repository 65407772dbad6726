// The event a panel or calibration dialog posts to itself to start its next run (type 1000).
#pragma once

#include <QEvent>

class RestartEvent : public QEvent
{
public:
    enum { Type = QEvent::User };

    RestartEvent() : QEvent(QEvent::Type(Type)) {}
};
