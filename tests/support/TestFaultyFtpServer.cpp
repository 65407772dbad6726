/*
 * Answers FTP commands on loopback from a table of byte arrays and departs from the protocol where
 * the chosen fault says so. A control connection's lines reach onCommand; PASV opens a listener
 * for the data connection, which the RETR after it uses through retrieve. Everything runs on
 * socket and timer signals, so the thread's event loop must turn for any answer to come. The
 * greeting faults are read when a client connects, the others as each command arrives, so a fault
 * has to be set before the step it concerns.
 */
#include "TestFaultyFtpServer.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

TestFaultyFtpServer::TestFaultyFtpServer(QObject* parent)
    : QObject(parent), m_pPassive(nullptr), m_fault(None), m_oversizeBytes(64 << 20), m_dripInterval(100),
      m_connections(0)
{
    connect(&m_control, &QTcpServer::newConnection, this, &TestFaultyFtpServer::onControlConnection);
}

bool TestFaultyFtpServer::listen()
{
    // With no port given the system picks a free one, which port() then reports.
    return m_control.listen(QHostAddress::LocalHost);
}

void TestFaultyFtpServer::setFault(Fault fault, const QString& fileName)
{
    m_fault = fault;
    m_faultyFile = fileName;
}

void TestFaultyFtpServer::onControlConnection()
{
    while (QTcpSocket* control = m_control.nextPendingConnection()) {
        ++m_connections;
        control->setParent(this);
        // The socket stays open but silent, so the client waits instead of seeing a refused or
        // closed connection.
        if (m_fault == NeverGreets)
            continue;
        control->write("220 ready\r\n");
        // Without the readyRead connection below, this client's commands are never read.
        if (m_fault == Stalls)
            continue;
        connect(control, &QTcpSocket::readyRead, this, [this, control] { onCommand(control); });
    }
}

void TestFaultyFtpServer::onCommand(QTcpSocket* control)
{
    // A command may arrive in pieces: an unfinished line stays in the socket's buffer until a
    // later readyRead completes it.
    while (control->canReadLine()) {
        const QString line = QString::fromLatin1(control->readLine()).trimmed();
        const QString verb = line.section(QLatin1Char(' '), 0, 0).toUpper();
        // Takes everything after the first space, so a file name may contain spaces itself.
        const QString argument = line.section(QLatin1Char(' '), 1);
        const QString name = QFileInfo(argument).fileName();
        const bool faulty = m_faultyFile.isEmpty() || m_faultyFile == name;
        if (verb == QLatin1String("USER")) {
            control->write("331 password please\r\n");
        } else if (verb == QLatin1String("PASS")) {
            control->write("230 logged in\r\n");
        } else if (verb == QLatin1String("SIZE")) {
            // LongerThanAnnounced still gets the table's size here, which is what its transfer
            // then contradicts.
            if (m_files.contains(name) && !(faulty && m_fault == Oversized))
                control->write(QByteArray("213 ") + QByteArray::number(m_files.value(name).size()) + "\r\n");
            else
                control->write("550 no size\r\n");
        } else if (verb == QLatin1String("PASV")) {
            // Each PASV replaces the listener, and deleting the old one also drops the send
            // connected to it by a RETR that was still waiting.
            delete m_pPassive;
            m_pPassive = new QTcpServer(this);
            m_pPassive->listen(QHostAddress::LocalHost);
            const quint16 port = m_pPassive->serverPort();
            // The port goes out as two bytes: 50000 becomes 195,80, since 195 * 256 + 80 = 50000.
            control->write(QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)\r\n")
                               .arg(port >> 8)
                               .arg(port & 0xFF)
                               .toLatin1());
        } else if (verb == QLatin1String("RETR")) {
            retrieve(control, name);
        } else if (verb == QLatin1String("TYPE") || verb == QLatin1String("CWD") || verb == QLatin1String("MODE")) {
            control->write("200 ok\r\n");
        } else if (verb == QLatin1String("PWD")) {
            control->write("257 \"/\"\r\n");
        } else if (verb == QLatin1String("HELP")) {
            // A server that announces no size does not offer to.
            control->write(m_fault == Oversized ? "214 USER PASS TYPE PASV RETR QUIT\r\n"
                                                : "214 USER PASS TYPE PASV SIZE RETR QUIT\r\n");
        } else if (verb == QLatin1String("SYST")) {
            control->write("215 UNIX\r\n");
        } else if (verb == QLatin1String("QUIT")) {
            control->write("221 bye\r\n");
            control->disconnectFromHost();
        } else {
            control->write("502 not here\r\n");
        }
    }
}

void TestFaultyFtpServer::retrieve(QTcpSocket* control, const QString& name)
{
    const bool faulty = m_fault != None && (m_faultyFile.isEmpty() || m_faultyFile == name);
    // A transfer needs a PASV before it and a known file, except that Oversized makes up its
    // content and needs no table entry.
    if (!m_pPassive || (!m_files.contains(name) && !(faulty && m_fault == Oversized))) {
        control->write("550 no such file\r\n");
        return;
    }
    control->write("150 here it comes\r\n");
    QTcpServer* passive = m_pPassive;
    const QByteArray bytes = m_files.value(name);
    const Fault fault = faulty ? m_fault : None;
    const qint64 oversize = m_oversizeBytes;
    const int dripInterval = m_dripInterval;
    // Captures by value, as it may run after retrieve has returned and the fault or the table has
    // changed.
    auto send = [this, control, passive, bytes, fault, oversize, dripInterval] {
        QTcpSocket* data = passive->nextPendingConnection();
        if (!data)
            return;
        // The socket belongs to the listener at first, and would be deleted with it by the next
        // PASV.
        data->setParent(this);
        if (fault == DropsMidFile) {
            // For 101 bytes the client gets 50, then a closed data connection and no 226.
            data->write(bytes.left(bytes.size() / 2));
            data->disconnectFromHost();
            return;
        }
        if (fault == Drips) {
            auto* timer = new QTimer(data);
            // Shared, so that the count of bytes sent lasts from one tick to the next.
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, data, [data, timer, bytes, sent, control] {
                if (data->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                } else if (*sent < bytes.size()) {
                    data->write(bytes.mid((*sent)++, 1));
                } else {
                    // The close takes a tick of its own: 10 bytes at 100 ms end after 11 ticks,
                    // about 1.1 seconds.
                    timer->stop();
                    connect(data, &QTcpSocket::disconnected, control, [control] { control->write("226 done\r\n"); });
                    data->disconnectFromHost();
                }
            });
            timer->start(dripInterval);
            return;
        }
        if (fault == Oversized || fault == LongerThanAnnounced) {
            auto left = std::make_shared<qint64>(oversize);
            // Each block waits until the one before has left the buffer, so a large oversize never
            // sits in memory whole.
            connect(data, &QTcpSocket::bytesWritten, this, [this, data, left, control] {
                if (data->bytesToWrite() > 0)
                    return;
                feedZeros(data, left.get());
                // After the last block is queued left is 0 but bytes still wait, so the close
                // comes with a later bytesWritten.
                if (*left == 0 && data->bytesToWrite() == 0) {
                    connect(data, &QTcpSocket::disconnected, control, [control] { control->write("226 done\r\n"); });
                    data->disconnectFromHost();
                }
            });
            // The first block sets off the bytesWritten signals that bring the rest.
            feedZeros(data, left.get());
            return;
        }
        // Like a real server: the transfer is reported done once the data connection is closed.
        connect(data, &QTcpSocket::disconnected, control, [control] { control->write("226 done\r\n"); });
        data->write(bytes);
        data->disconnectFromHost();
    };
    // The client may open the data connection before or after it sends RETR; both orders work.
    if (passive->hasPendingConnections())
        send();
    else
        connect(passive, &QTcpServer::newConnection, this, send);
}

void TestFaultyFtpServer::feedZeros(QTcpSocket* data, qint64* left)
{
    // With 300000 bytes left this sends 262144, and the next call the remaining 37856.
    const qint64 block = qMin<qint64>(*left, 256 * 1024);
    if (block <= 0 || data->state() != QAbstractSocket::ConnectedState)
        return;
    data->write(QByteArray(int(block), '\0'));
    *left -= block;
}
