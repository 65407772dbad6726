// What the tests of the Tarsil I and Tarsil II front-ends, panels and calibration dialogs share:
// the family's types in one place, a script action that logs and sends, a Document with a
// recording dispatcher, the dispatcher's operations by name, and a simulated instrument of the
// family connected through the real driver with a data stream registered for its packets.
#pragma once

#include "CalibrationTestSupport.h"
#include "FrontEndTestSupport.h"

#include "frontend/TarsilIScriptAction.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "device/DeviceDriver.h"
#include "plot/PlotDataStream.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimTarsilStreamer.h"

#include <QByteArray>
#include <QStringList>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <initializer_list>
#include <memory>

namespace TarsilFrontEndTestSupport {

using FrontEndTestSupport::Recording;
using FrontEndTestSupport::SimulatedConnection;

struct TarsilI
{
    typedef Tarsil_I_Document Document;
    typedef Tarsil_I_RequestDispatcher Dispatcher;
    typedef Tarsil_I_StreamInterpreter Interpreter;
    typedef Tarsil_I_DriverUserData UserData;
    static FtdiSimTarsilCommands::Ptr commands() { return FtdiSimTarsilCommands::tarsil1(); }
    static const FtdiSimTarsilStreamer::Family streamer = FtdiSimTarsilStreamer::TarsilI;
};

struct TarsilII
{
    typedef Tarsil_II_Document Document;
    typedef Tarsil_II_RequestDispatcher Dispatcher;
    typedef Tarsil_II_StreamInterpreter Interpreter;
    typedef Tarsil_II_DriverUserData UserData;
    static FtdiSimTarsilCommands::Ptr commands() { return FtdiSimTarsilCommands::tarsil2(); }
    static const FtdiSimTarsilStreamer::Family streamer = FtdiSimTarsilStreamer::TarsilII;
};

// A script action that logs its name and, given a command, sends it without payload through
// the family's dispatcher.
template <class Dispatcher>
class LoggingAction : public TarsilIScriptAction
{
public:
    LoggingAction(QStringList* log, const QString& name, int command = 0)
        : m_log(log), m_name(name), m_command(command)
    {
    }
    void execute(TarsilRequestDispatcherBase* dispatcher) override
    {
        *m_log << m_name;
        if (m_command)
            static_cast<Dispatcher*>(dispatcher)->send(m_command, QByteArray(), nullptr);
    }

private:
    QStringList* m_log;
    QString m_name;
    int m_command;
};

// Little-endian 16-bit words, as the instruments send them.
inline QByteArray littleEndianWords(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(char(v & 0xFF));
        bytes.append(char((v >> 8) & 0xFF));
    }
    return bytes;
}

// A Document with a recording dispatcher on it: nothing reaches an instrument.
template <class Family>
struct RecordedDocument
{
    RecordedDocument() : dispatcher(boost::make_shared<Recording<typename Family::Dispatcher>>())
    {
        dispatcher->setDocument(&document);
    }

    typename Family::Document document;
    boost::shared_ptr<Recording<typename Family::Dispatcher>> dispatcher;
};

// What a Document and its dispatcher do for each operation's name: "readAll", "apply",
// "start", "stop", "finished", anything else prepares for close.
template <class Document, class Dispatcher>
void runOperation(const QString& operation, Document& document, const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (operation == QLatin1String("readAll"))
        document.readAllFromDevice(dispatcher);
    else if (operation == QLatin1String("apply"))
        document.applyToDevice(dispatcher);
    else if (operation == QLatin1String("start"))
        dispatcher->start();
    else if (operation == QLatin1String("stop"))
        dispatcher->requestStop();
    else if (operation == QLatin1String("finished"))
        dispatcher->finished();
    else
        dispatcher->prepareForClose();
}

// The fixture of a front-end test class (set up in init(), torn down in cleanup()): a fresh
// Document with a recording dispatcher that names the Document "doc", itself "disp" and the close's
// own requests "close", and an empty log for the script actions.
template <class Family>
class FrontEndFixture
{
protected:
    typedef Recording<typename Family::Dispatcher> RecordingDispatcher;

    void setUpFixture()
    {
        m_document.reset(new typename Family::Document);
        m_dispatcher = boost::make_shared<RecordingDispatcher>();
        m_dispatcher->setDocument(m_document.get());
        m_dispatcher->nameOwner(m_document.get(), QStringLiteral("doc"));
        m_dispatcher->nameOwner(m_dispatcher.get(), QStringLiteral("disp"));
        m_dispatcher->nameOwner(m_dispatcher->closeOwner(), QStringLiteral("close"));
        m_log.clear();
    }

    void tearDownFixture()
    {
        m_dispatcher.reset();
        m_document.reset();
    }

    // The columns of an operation table: the operation's name (see runOperation), the run mode,
    // the lines sent and the script actions run.
    static void addOperationColumns()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("actions");
    }

    // Runs the current row's operation on the Document, prepared by the test, with pre-start,
    // post-start and post-stop actions that each send command, and compares what was sent
    // and which actions ran.
    void checkOperation(int command)
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, actions);
        typedef LoggingAction<typename Family::Dispatcher> Action;
        m_document->setPreStartActions({TarsilIScriptActionPtr(new Action(&m_log, QStringLiteral("pre"), command))});
        m_document->setPostStartActions({TarsilIScriptActionPtr(new Action(&m_log, QStringLiteral("post"), command))});
        m_document->setPostStopActions({TarsilIScriptActionPtr(new Action(&m_log, QStringLiteral("stop"), command))});
        runOperation(operation, *m_document, m_dispatcher);
        QCOMPARE(m_dispatcher->sent, sent);
        QCOMPARE(m_log, actions);
    }

    // The columns of a reply table: the read command, the reply and whether it came as a warning.
    static void addReplyColumns()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("warning");
    }

    // Sends the current row's read for the Document and delivers its reply; returns the command.
    int deliverRowReply()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, reply);
        QFETCH(bool, warning);
        m_dispatcher->send(command, QByteArray(), m_document.get());
        FrontEndTestSupport::deliverReply(m_dispatcher.get(), m_dispatcher->requests[0], reply,
                                          warning ? DeviceResult::Warning : DeviceResult::Success);
        return command;
    }

    // An error reply to the user-data read (command) leaves the stored block as it was and
    // ends the read.
    void checkErrorReplyKeepsUserData(int command, const typename Family::UserData& stored)
    {
        m_document->getUserData() = stored;
        const QByteArray before = m_document->getUserData().toRawData();
        m_dispatcher->send(command, QByteArray(), m_document.get());
        FrontEndTestSupport::deliverReply(m_dispatcher.get(), m_dispatcher->requests[0],
                                          typename Family::UserData().toRawData(), DeviceResult::Error);
        QCOMPARE(m_document->getUserData().toRawData().toHex(), before.toHex());
        QVERIFY(!m_dispatcher->isPending(m_document.get(), char(command)));
    }

    std::unique_ptr<typename Family::Document> m_document;
    boost::shared_ptr<RecordingDispatcher> m_dispatcher;
    QStringList m_log;
};

// A simulated instrument of the family on a fresh bus: its command set and streamer are
// installed at once, so that a test can set blocks and samples before connect(). connect()
// connects it and puts the Document's dispatcher on the connection; openStream() makes the
// data stream with the dispatcher and interpreter and registers it for the stream packets.
// The stream goes before the streamer shuts down.
template <class Family, class Dispatcher = typename Family::Dispatcher>
struct SimulatedTarsil
{
    SimulatedTarsil()
        : commands(Family::commands()), dispatcher(boost::make_shared<Dispatcher>()),
          interpreter(boost::make_shared<typename Family::Interpreter>())
    {
        commands->install(*connection.link->instrument);
        streamer = FtdiSimTarsilStreamer::create(Family::streamer, commands);
        streamer->install(connection.link->instrument);
        dispatcher->setDocument(&document);
    }
    ~SimulatedTarsil()
    {
        closeStream();
        streamer->shutdown();
    }

    bool connect()
    {
        connected = connection.connect();
        dispatcher->setConnection(connection.state.get());
        return connected;
    }

    PlotDataStream& openStream()
    {
        stream.reset(new PlotDataStream);
        stream->setDispatcher(dispatcher);
        stream->setInterpreter(interpreter);
        if (connected)
            connection.state->driver()->registerStreamReceiver(0, stream.get(), 0);
        return *stream;
    }

    void closeStream()
    {
        if (!stream)
            return;
        if (connected)
            connection.state->driver()->unregisterStreamReceiver(0, 0);
        stream.reset();
    }

    SimulatedConnection connection;
    FtdiSimTarsilCommands::Ptr commands;
    FtdiSimTarsilStreamer::Ptr streamer;
    bool connected = false;
    typename Family::Document document;
    boost::shared_ptr<Dispatcher> dispatcher;
    boost::shared_ptr<typename Family::Interpreter> interpreter;
    std::unique_ptr<PlotDataStream> stream;
};

// A calibration dialog on a connected simulated instrument of the family whose two inputs read
// constant words; the Document holds the user's sampling block, which the dialog must give back.
// The dispatcher counts the commands it posts.
template <class Family, class Dialog>
struct SimulatedCalibration
    : SimulatedTarsil<Family, CalibrationTestSupport::PostLog<typename Family::Dispatcher>>
{
    template <class Sampling>
    SimulatedCalibration(quint16 adc1, quint16 adc2, const Sampling& userSampling)
    {
        this->streamer->setSampleSource([adc1, adc2](int key, int) -> quint32 { return key == 1 ? adc1 : adc2; });
        this->connect();
        this->openStream();
        this->document.getSampling() = userSampling;
        dialog.reset(new Dialog(nullptr, &this->document, this->dispatcher, this->stream.get(), this->interpreter));
    }
    ~SimulatedCalibration() { dialog.reset(); }

    std::unique_ptr<Dialog> dialog;
};

} // namespace TarsilFrontEndTestSupport
