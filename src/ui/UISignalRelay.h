// One event of an input: listeners connect to signal(); calls run after the listeners. Blocking
// the relay's signals silences the listeners only; slot() still runs the calls.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>

class UISignalRelayCall;

class UISignalRelay : public QObject
{
    Q_OBJECT

public:
    explicit UISignalRelay(QObject* parent);
    ~UISignalRelay() override;

    // The relay becomes the call's parent and runs it on every event.
    void addCall(UISignalRelayCall* call);
    // Takes the call out of the relay and deletes it.
    void removeCall(UISignalRelayCall* call);
    QList<UISignalRelayCall*> calls() const;

signals:
    void signal();

public slots:
    void slot();

private:
    QSet<UISignalRelayCall*> m_calls;
};
