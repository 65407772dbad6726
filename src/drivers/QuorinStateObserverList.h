// The state observers of a Quorin supply-state value class.
//
// Every supply-state class (Trio, Calma, Wavo, Ondo, ...) carries, besides its property values,
// a list of observers that hear when freshly decoded values are assigned to it and when it is
// destroyed. The power-supply panels implement the interface. Each state class gets its own
// interface type through the template parameter, so an observer of one model cannot be
// registered with another.
#pragma once

#include <ObserverList>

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

// The state observers in registration order (ObserverList): copying a state starts an empty
// list, and assigning one state to another leaves the target's list as it is.
template <class State>
class QuorinStateObserverList
{
public:
    typedef QuorinIStateChangeObserver<State> Observer;

    // Appends the observer unless it is held already.
    void add(Observer* observer)
    {
        if (observer)
            m_observers.appendUnique(observer);
    }

    void remove(Observer* observer) { m_observers.removeAll(observer); }

    int count() const { return m_observers.count(); }

    // Tells every observer in registration order. An observer may register or unregister from
    // inside the call; one that was removed meanwhile is skipped, because it may already be gone.
    void notifyChanged(const State& state) const
    {
        m_observers.forEach([&state](Observer* observer) { observer->stateChanged(state); });
    }

    void notifyDetached(State* state)
    {
        m_observers.forEach([state](Observer* observer) { observer->detached(state); });
        m_observers.clear();
    }

private:
    ObserverList<Observer*> m_observers;
};
