// A call that a signal relay runs on every event, after its listeners.
#pragma once

#include <QObject>

class UISignalRelayCall : public QObject
{
public:
    virtual void call() = 0;
};
