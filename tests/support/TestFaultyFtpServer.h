// A small FTP server on loopback that misbehaves on purpose, for the update check's tests: it
// never greets, greets and then answers nothing, drops a file half-way (closing the data
// connection and saying nothing more), sends a file far larger than announced, or sends a file
// one byte at a time, slowly. Files it serves well come from a table of names and bytes; any
// user and password log in. Unless it sends oversized files, it names SIZE among its commands,
// so the client asks each file's size first.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class TestFaultyFtpServer : public QObject
{
    Q_OBJECT

public:
    enum Fault {
        None,
        NeverGreets,
        // Greets, then answers no command.
        Stalls,
        // Sends half the faulty file, closes the data connection and answers nothing more.
        DropsMidFile,
        // Sends oversizeBytes zero bytes in place of the faulty file (no size announced).
        Oversized,
        // Announces the faulty file's size, then sends oversizeBytes zero bytes in its place.
        LongerThanAnnounced,
        // Sends the faulty file one byte every dripInterval milliseconds.
        Drips,
    };

    explicit TestFaultyFtpServer(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return m_control.serverPort(); }
    // Served by its base name, whatever the folder.
    void setFile(const QString& name, const QByteArray& bytes) { m_files.insert(name, bytes); }
    // The fault, for every file or only the named one.
    void setFault(Fault fault, const QString& fileName = QString());
    void setOversizeBytes(qint64 bytes) { m_oversizeBytes = bytes; }
    void setDripInterval(int milliseconds) { m_dripInterval = milliseconds; }
    int connections() const { return m_connections; }

private:
    void onControlConnection();
    void onCommand(QTcpSocket* control);
    void retrieve(QTcpSocket* control, const QString& name);
    void feedZeros(QTcpSocket* data, qint64* left);

    QTcpServer m_control;
    QTcpServer* m_pPassive;
    QHash<QString, QByteArray> m_files;
    Fault m_fault;
    QString m_faultyFile;
    qint64 m_oversizeBytes;
    int m_dripInterval;
    int m_connections;
};
