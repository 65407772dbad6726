#include "TestFtpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "TestWait.h"

namespace {

const char* const Script = R"(
import logging, queue, sys, threading, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, lifetime = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="%(message)s")
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")

class Handler(FTPHandler):
    pass

Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)

# Each line "sync N" on the standard input is answered on the log, from the server's own loop,
# after whatever it logged before; the end of the input ends the server.
closed = threading.Event()
syncs = queue.Queue()
def watch_stdin():
    for line in sys.stdin:
        if line.startswith("sync "):
            syncs.put(line.split()[1])
    closed.set()
threading.Thread(target=watch_stdin, daemon=True).start()

deadline = time.monotonic() + lifetime
while time.monotonic() < deadline and not closed.is_set():
    server.ioloop.loop(timeout=0.1, blocking=False)
    while not syncs.empty():
        logging.info("synced %s", syncs.get())
server.close_all()
)";

// Debian's interpreter, which the python3-pyftpdlib package serves, ahead of any other on PATH.
QString python()
{
    const QString debian = QStringLiteral("/usr/bin/python3");
    return QFile::exists(debian) ? debian : QStringLiteral("python3");
}

} // namespace

bool TestFtpServer::available()
{
    QProcess probe;
    probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

TestFtpServer::TestFtpServer(const QString& root, const QString& user, const QString& password, int lifetimeSeconds)
    : m_root(root), m_user(user), m_password(password), m_lifetimeSeconds(lifetimeSeconds), m_port(0)
{
}

TestFtpServer::~TestFtpServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool TestFtpServer::start()
{
    m_root = QDir(m_root).canonicalPath();
    m_process.start(python(), {QStringLiteral("-c"), QString::fromUtf8(Script), m_root, m_user,
                                                m_password, QString::number(m_lifetimeSeconds)});
    if (!m_process.waitForStarted(30000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!m_process.canReadLine() && timer.elapsed() < 60000) {
        if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
            return false;
    }
    m_port = m_process.readLine().trimmed().toInt();
    return m_port > 0;
}

void TestFtpServer::readLog()
{
    // The server logs a transfer or a refused login in the same step as it answers it, but
    // after the answer, and the log comes through a pipe of its own: a client that has its
    // answer may read the log before the line is there. So the server is asked for a marker,
    // which its loop logs after everything that step logged.
    const QByteArray marker = QByteArray::number(++m_syncs);
    m_process.write("sync " + marker + '\n');
    m_process.waitForBytesWritten(TestWait::LimitMs);
    const QString answer = QStringLiteral("synced ") + QString::fromLatin1(marker) + QLatin1Char('\n');
    const bool synced = QTest::qWaitFor(
        [&] {
            m_log += QString::fromUtf8(m_process.readAllStandardError());
            return m_log.contains(answer) || m_process.state() == QProcess::NotRunning;
        },
        TestWait::LimitMs);
    if (!synced || !m_log.contains(answer))
        qWarning("the FTP server did not answer its marker %s", marker.constData());
}

QStringList TestFtpServer::retrieved()
{
    readLog();
    QStringList paths;
    // The server logs the file's path on disk: keep the part below the served folder.
    const QRegularExpression retr(QStringLiteral("RETR (\\S+) completed=1"));
    auto it = retr.globalMatch(m_log);
    while (it.hasNext()) {
        QString path = it.next().captured(1);
        if (path.startsWith(m_root))
            path = path.mid(m_root.size());
        paths << path;
    }
    return paths;
}

int TestFtpServer::refusedLogins()
{
    readLog();
    return m_log.count(QStringLiteral("failed login"));
}
