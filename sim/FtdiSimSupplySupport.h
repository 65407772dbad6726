// What the simulated Quorin supplies (Calma, Wavo, Ondo, Trio) share: routing their commands to
// the supply's handler and the answer to a command they do not accept.
#pragma once

#include "sim/FtdiSimPacketInstrument.h"

#include <QByteArray>

#include <boost/shared_ptr.hpp>

#include <initializer_list>

namespace FtdiSimSupplySupport {

// Status 1 without a payload: the answer to a command outside the table or to a payload of the
// wrong length.
inline FtdiSimPacketInstrument::Reply notRecognised()
{
    return FtdiSimPacketInstrument::Reply::answer(QByteArray(), 1);
}

// Sends each command in [first, last] to the supply's handle; the instrument's handlers keep the
// supply alive.
template <class Supply>
void routeCommands(FtdiSimPacketInstrument& instrument, const boost::shared_ptr<Supply>& supply,
                   FtdiSimPacketInstrument::Reply (Supply::*handle)(
                       const FtdiSimPacketInstrument::Request&),
                   int first, int last)
{
    const FtdiSimPacketInstrument::Handler handler =
        [supply, handle](const FtdiSimPacketInstrument::Request& request) {
            return ((*supply).*handle)(request);
        };
    for (int command = first; command <= last; ++command)
        instrument.setHandler(quint8(command), handler);
}

} // namespace FtdiSimSupplySupport
