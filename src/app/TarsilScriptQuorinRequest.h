#pragma once

#include "device/DeviceICommRequest.h"

#include <boost/make_shared.hpp>

// A Quorin supply request that a script action can post again and again. The supplies' own
// request classes give no clone, but a script action posts a fresh copy of its prepared
// request at every run; this adds a clone with the same command and payload and a new id.
template <class Request>
class TarsilScriptQuorinRequest : public Request
{
public:
    TarsilScriptQuorinRequest(int command, const QByteArray& payload) : Request(command)
    {
        if (!payload.isEmpty())
            this->setPayload(payload);
    }

    DeviceICommRequestPtr clone() const override
    {
        return boost::make_shared<TarsilScriptQuorinRequest<Request> >(int(static_cast<unsigned char>(this->command())),
                                                                       this->payload());
    }
};
