// Helpers for the tests of the instrument front-ends: a dispatcher that records what it would
// send, reply events built by hand, and a connection to a simulated instrument through the
// real driver, protocol and data stream.
#pragma once

#include "TestConnect.h"

#include "device/DeviceRequestEvent.h"
#include "device/DeviceResult.h"
#include "device/USBConnectionState.h"
#include "sim/FtdiSimPacketLink.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace FrontEndTestSupport {

// A family dispatcher that records every request it would post as "<command> <payload>
// <owner>" (hex bytes; the owner by the name given with nameOwner, "-" for none) and answers
// with a chosen result instead of posting.
template <class Dispatcher>
class Recording : public Dispatcher
{
public:
    void nameOwner(const void* owner, const QString& name) { m_names.insert(owner, name); }

    QStringList sent;
    QList<DeviceICommRequestPtr> requests;
    DeviceResult answer;

protected:
    DeviceResult postRequest(const DeviceICommRequestPtr& request) override
    {
        const void* owner = this->ownerOf(request->id());
        QString line = QString::fromLatin1(QByteArray(1, request->command()).toHex());
        if (!request->payload().isEmpty())
            line += QLatin1Char(' ') + QString::fromLatin1(request->payload().toHex());
        line += QLatin1Char(' ') + (owner ? m_names.value(owner, QStringLiteral("?")) : QStringLiteral("-"));
        sent << line;
        requests << request;
        return answer;
    }

private:
    QHash<const void*, QString> m_names;
};

// Delivers the reply to a request to the dispatcher as the driver would: the reply bytes set
// on the request and a DeviceRequestEvent with the result.
inline void deliverReply(QObject* dispatcher, const DeviceICommRequestPtr& request,
                         const QByteArray& reply, DeviceResult::Kind kind = DeviceResult::Success)
{
    request->setReturnData(reply);
    const DeviceResult result =
        kind == DeviceResult::Success ? DeviceResult() : DeviceResult(QStringLiteral("failed"), kind, 3, 0);
    request->finish(result);
    DeviceRequestEvent event(request, result);
    QCoreApplication::sendEvent(dispatcher, &event);
}

// A simulated instrument on a fresh bus, connected through USBConnectionState with the packet
// protocol, as the program connects (TestConnect).
struct SimulatedConnection
{
    SimulatedConnection() : link(new FtdiSimPacketLink), state(new USBConnectionState) {}
    ~SimulatedConnection()
    {
        state.reset();
        link.reset();
    }

    bool connect()
    {
        const QVector<DevicePtr> devices = USBConnectionState::enumerateDevices(true);
        return devices.size() == 1 && TestConnect::connect(state.get(), devices[0]).isOk();
    }

    std::unique_ptr<FtdiSimPacketLink> link;
    std::unique_ptr<USBConnectionState> state;
};

} // namespace FrontEndTestSupport
