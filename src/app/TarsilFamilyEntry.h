#pragma once

#include <boost/shared_ptr.hpp>

// One instrument family's objects in the device context: its Document (by value), its request
// dispatcher and, for a streaming family, its stream interpreter. The pointers are filled once
// by the main window and never change afterwards. Destroyed as interpreter, dispatcher, then
// Document.
template <class DocumentT, class DispatcherT, class InterpreterT = void>
struct TarsilFamilyEntry
{
    DocumentT document;
    boost::shared_ptr<DispatcherT> dispatcher;
    boost::shared_ptr<InterpreterT> interpreter;
};

// A family without a data stream has no interpreter.
template <class DocumentT, class DispatcherT>
struct TarsilFamilyEntry<DocumentT, DispatcherT, void>
{
    DocumentT document;
    boost::shared_ptr<DispatcherT> dispatcher;
};
