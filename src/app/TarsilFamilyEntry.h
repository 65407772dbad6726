#pragma once

#include <boost/shared_ptr.hpp>

// Whether the program reads a family's calibration (what converts the values it measures and
// sets) from the instrument: at a connection with the settings, and again before a script's
// first run while it is not known. A family that reads it has a Document with
// readCalibrationFromDevice(dispatcher); one that does not keeps no calibration in the program.
enum class TarsilCalibration { NotRead, Read };

// One instrument family's objects in the device context: its Document (by value), its request
// dispatcher and, for a streaming family, its stream interpreter, with what the family declares
// of itself (whether its calibration is read, whether it streams). The pointers are filled once
// by the main window and never change afterwards. Destroyed as interpreter, dispatcher, then
// Document.
template <class DocumentT, class DispatcherT, TarsilCalibration CalibrationV, class InterpreterT = void>
struct TarsilFamilyEntry
{
    static constexpr bool readsCalibration = CalibrationV == TarsilCalibration::Read;
    static constexpr bool streams = true;

    DocumentT document;
    boost::shared_ptr<DispatcherT> dispatcher;
    boost::shared_ptr<InterpreterT> interpreter;
};

// A family without a data stream has no interpreter.
template <class DocumentT, class DispatcherT, TarsilCalibration CalibrationV>
struct TarsilFamilyEntry<DocumentT, DispatcherT, CalibrationV, void>
{
    static constexpr bool readsCalibration = CalibrationV == TarsilCalibration::Read;
    static constexpr bool streams = false;

    DocumentT document;
    boost::shared_ptr<DispatcherT> dispatcher;
};
