// The state observers of a Quorin supply-state value class.
//
// Every supply-state class (Trio, Calma, Wavo, Ondo, ...) carries, besides its property values,
// a list of observers that hear when freshly decoded values are assigned to it and when it is
// destroyed. The power-supply panels implement the interface. Each state class gets its own
// interface type through the template parameter, so an observer of one model cannot be
// registered with another.
#pragma once

#include <QVector>

template <class State>
class QuorinIStateChangeObserver
{
public:
    virtual ~QuorinIStateChangeObserver() {}
    // New values were assigned to the state this observer registered with.
    virtual void stateChanged(const State& state) = 0;
    // The state is being destroyed: drop the pointer and never call it again.
    virtual void detached(State* state) = 0;
};

// The observer list belongs to the object, not to its value: copying a state starts an empty
// list, and assigning one state to another leaves the target's list as it is.
template <class State>
class QuorinStateObserverList
{
public:
    typedef QuorinIStateChangeObserver<State> Observer;

    QuorinStateObserverList() {}
    QuorinStateObserverList(const QuorinStateObserverList&) {}
    QuorinStateObserverList& operator=(const QuorinStateObserverList&) { return *this; }

    // Appends the observer unless it is held already.
    void add(Observer* observer)
    {
        if (observer && !m_observers.contains(observer))
            m_observers.append(observer);
    }

    void remove(Observer* observer) { m_observers.removeAll(observer); }

    int count() const { return m_observers.count(); }

    // Tells every observer in registration order. The list is copied first, so an observer may
    // register or unregister from inside the call; one that was removed meanwhile is skipped,
    // because it may already be gone.
    void notifyChanged(const State& state) const
    {
        const QVector<Observer*> snapshot = m_observers;
        for (Observer* observer : snapshot) {
            if (m_observers.contains(observer))
                observer->stateChanged(state);
        }
    }

    void notifyDetached(State* state)
    {
        const QVector<Observer*> snapshot = m_observers;
        for (Observer* observer : snapshot) {
            if (m_observers.contains(observer))
                observer->detached(state);
        }
        m_observers.clear();
    }

private:
    QVector<Observer*> m_observers;
};
