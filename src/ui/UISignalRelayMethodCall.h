// Calls a member function without arguments on an object it does not own.
#pragma once

#include "ui/UISignalRelayCall.h"

template <class T>
class UISignalRelayMethodCall : public UISignalRelayCall
{
public:
    typedef void (T::*Method)();

    UISignalRelayMethodCall(T* object, Method method) : m_pObject(object), m_method(method) {}

    void call() override { (m_pObject->*m_method)(); }

    T* target() const { return m_pObject; }

private:
    T* m_pObject;
    Method m_method;
};
