// A real FTP server on loopback for the update check's tests: Debian's python3-pyftpdlib,
// serving a folder to one user with a password (anonymous logins are refused, so the
// authentication runs). It listens on a free port, lives at most a bounded time and ends when
// the object goes (or when the test program ends, through its standard input).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class TestFtpServer
{
public:
    // Whether python3 with pyftpdlib is installed.
    static bool available();

    TestFtpServer(const QString& root, const QString& user, const QString& password, int lifetimeSeconds = 240);
    ~TestFtpServer();

    // Starts the server; false when it did not report its port.
    bool start();
    int port() const { return m_port; }
    // The paths retrieved so far, in order ("/downloads/win32/Tarsil.pkm"): every transfer
    // whose end a client was told before the call.
    QStringList retrieved();
    // Logins refused so far (every one a client was told of before the call).
    int refusedLogins();

private:
    // Reads the log up to a marker the server writes after everything it logged before.
    void readLog();

    QString m_root;
    QString m_user;
    QString m_password;
    int m_lifetimeSeconds;
    int m_port;
    int m_syncs = 0;
    QProcess m_process;
    QString m_log;
};
