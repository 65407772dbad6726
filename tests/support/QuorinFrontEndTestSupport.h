// Helpers for the tests of the Quorin front-ends: a dispatcher that records what it would post,
// reply events, and a simulated supply connected through the real connection state.
#pragma once

#include "TestConnect.h"

#include "device/DeviceRequestEvent.h"
#include "device/DeviceResult.h"
#include "device/TarsilApplicationTraits.h"
#include "device/USBConnectionState.h"
#include "frontend/TarsilIScriptAction.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtTest>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>

namespace QuorinFrontEndTestSupport {

// A family dispatcher that records every request it would hand to the driver as
// "<command hex> <payload hex> <owner>" (owner: the name given for it, or "-") and answers
// with a chosen result instead of posting.
template <class Dispatcher>
class Recording : public Dispatcher
{
public:
    QStringList sent;
    QList<DeviceICommRequestPtr> requests;
    DeviceResult answer;
    QList<QPair<const void*, QString>> ownerNames;

    void nameOwner(const void* owner, const QString& name) { ownerNames << qMakePair(owner, name); }

protected:
    DeviceResult postRequest(const DeviceICommRequestPtr& request) override
    {
        const void* owner = this->ownerOf(request->id());
        QString ownerName = QStringLiteral("-");
        for (const auto& entry : ownerNames) {
            if (owner && entry.first == owner)
                ownerName = entry.second;
        }
        sent << QStringLiteral("%1 %2 %3")
                    .arg(quint8(request->command()), 2, 16, QLatin1Char('0'))
                    .arg(QString::fromLatin1(request->payload().toHex()))
                    .arg(ownerName)
                    .replace(QStringLiteral("  "), QStringLiteral(" "));
        requests << request;
        return answer;
    }
};

// The line Recording writes for a request.
inline QString line(int command, const QByteArray& payload, const char* owner = "-")
{
    return QStringLiteral("%1 %2 %3")
        .arg(command, 2, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(payload.toHex()))
        .arg(QLatin1String(owner))
        .replace(QStringLiteral("  "), QStringLiteral(" "));
}

// Delivers a finished request with its reply to the dispatcher, as the protocol worker does.
inline void deliverReply(QObject* dispatcher, const DeviceICommRequestPtr& request,
                         const QByteArray& reply, DeviceResult::Kind kind = DeviceResult::Success)
{
    request->setReturnData(reply);
    const DeviceResult result = kind == DeviceResult::Success
                                    ? DeviceResult()
                                    : DeviceResult(QStringLiteral("reply"), kind, 3, 0);
    DeviceRequestEvent event(request, result);
    QCoreApplication::sendEvent(dispatcher, &event);
}

// A script action that logs its name and the dispatcher it ran with.
class LoggingAction : public TarsilIScriptAction
{
public:
    LoggingAction(QStringList* log, const QString& name) : m_log(log), m_name(name) {}
    void execute(TarsilRequestDispatcherBase* dispatcher) override
    {
        *m_log << (dispatcher ? m_name : m_name + QStringLiteral(" without dispatcher"));
    }

private:
    QStringList* m_log;
    QString m_name;
};

// Stands in for the firmware check: leaves a chosen firmware version in the device and answers
// Success from within startCheck.
class VersionUpdater : public DeviceIUpdater
{
public:
    explicit VersionUpdater(const DeviceVersion& version) : m_version(version) {}
    void startCheck(DevicePtr device, DeviceDriver*, DeviceITraitsPtr, int, DoneFunction done) override
    {
        device->setFirmwareVersion(m_version);
        done(DeviceResult());
    }
    // Its check is never on its way.
    bool cancelCheck() override { return true; }

private:
    DeviceVersion m_version;
};

// A simulated bus with one packet instrument of the serial number, connected through a
// connection state at 500000 baud with the firmware version given, as the program connects
// (TestConnect).
struct ConnectedSupply
{
    explicit ConnectedSupply(const QString& serial, const DeviceVersion& version = DeviceVersion{1, 0})
        : bus(FtdiSimBus::install()), instrument(new FtdiSimPacketInstrument),
          connection(new USBConnectionState(USBConnectionState::PacketProtocol))
    {
        bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, serial, QStringLiteral("Supply"), instrument));
        connection->setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
        connection->setUpdater(DeviceIUpdaterPtr(new VersionUpdater(version)));
        connection->onTimeout();
        const DevicePtr device = connection->availableDevices().value(0);
        if (device)
            connected = TestConnect::connect(connection.get(), device).isOk();
    }

    ~ConnectedSupply()
    {
        connection.reset();
        bus.reset();
        FtdiBackend::setInstance(FtdiBackendPtr());
    }

    FtdiSimBusPtr bus;
    boost::shared_ptr<FtdiSimPacketInstrument> instrument;
    std::unique_ptr<USBConnectionState> connection;
    bool connected = false;
};

// The family's request dispatcher for the Document, posting to the supply's connection.
template <class Dispatcher, class Document>
boost::shared_ptr<Dispatcher> connectedDispatcher(const ConnectedSupply& supply, Document* document)
{
    const boost::shared_ptr<Dispatcher> dispatcher = boost::make_shared<Dispatcher>();
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(document);
    return dispatcher;
}

} // namespace QuorinFrontEndTestSupport
