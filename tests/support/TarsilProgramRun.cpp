/*
 * Runs the program as a child process in a temporary home, sends it control commands on standard
 * input and follows the trace file it writes. Every look at the trace goes through trace(), which
 * reads only the bytes added since the last call and appends complete lines to m_lines, so a
 * line's index stays valid until the next start(). Settings reach the program through
 * m_environment, which start() hands over, so they must be made before it. The waits poll the
 * trace and run the test's event loop between polls, which also lets QProcess notice that the
 * program has ended.
 */
#include "TarsilProgramRun.h"

#include "TestWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#ifndef TARSIL_PROGRAM_PATH
#error "TARSIL_PROGRAM_PATH must name the Tarsil executable"
#endif

namespace {

// Drops the leading time field: "1520 status Disconnected" gives "status Disconnected". A
// pattern's ^ therefore anchors at the kind of line, not at the milliseconds.
QString textAfterTime(const QString& line)
{
    return line.section(QLatin1Char(' '), 1);
}

} // namespace

TarsilProgramRun::TarsilProgramRun() : m_environment(QProcessEnvironment::systemEnvironment()), m_readOffset(0)
{
    const QString home = m_home.path();
    for (const char* folder : {"config", "data", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(folder));
    // The XDG rules want the runtime folder accessible to its owner alone, and Qt warns about one
    // with wider permissions.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    if (!m_environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Only what this run asks for.
    for (const char* name : {"TARSIL_SIMULATED_INSTRUMENT", "TARSIL_TEST_FIRMWARE_ANSWER"})
        m_environment.remove(QString::fromLatin1(name));
    m_tracePath = home + QStringLiteral("/trace.txt");
    m_environment.insert(QStringLiteral("TARSIL_TEST_TRACE"), m_tracePath);
    m_environment.insert(QStringLiteral("TARSIL_TEST_CONTROL"), QStringLiteral("stdin"));
}

TarsilProgramRun::~TarsilProgramRun()
{
    // Ends the program before the members go, so that it is not still writing in the temporary
    // home while QTemporaryDir removes it.
    kill();
}

qint64 TarsilProgramRun::processId() const
{
    return m_process.processId();
}

QString TarsilProgramRun::programPath()
{
    return QStringLiteral(TARSIL_PROGRAM_PATH);
}

void TarsilProgramRun::setInstrument(const QString& setting)
{
    m_environment.insert(QStringLiteral("TARSIL_SIMULATED_INSTRUMENT"), setting);
}

void TarsilProgramRun::setFirmwareAnswer(const QString& answer)
{
    m_environment.insert(QStringLiteral("TARSIL_TEST_FIRMWARE_ANSWER"), answer);
}

void TarsilProgramRun::setEnvironment(const QString& name, const QString& value)
{
    m_environment.insert(name, value);
}

QString TarsilProgramRun::homeDirectory() const
{
    return m_home.path();
}

QString TarsilProgramRun::dataDirectory() const
{
    return m_home.path() + QStringLiteral("/data/Orvane/Tarsil");
}

QString TarsilProgramRun::configDirectory() const
{
    return m_home.path() + QStringLiteral("/config");
}

bool TarsilProgramRun::start(const QStringList& arguments)
{
    // A second start() must not see the earlier run: its old lines would match patterns, and the
    // old offset would skip the beginning of the new trace.
    QFile::remove(m_tracePath);
    m_lines.clear();
    m_partial.clear();
    m_readOffset = 0;
    m_process.setProcessEnvironment(m_environment);
    m_process.setProgram(programPath());
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    return m_process.waitForStarted(TestWait::LimitMs);
}

void TarsilProgramRun::send(const QString& command)
{
    m_process.write(command.toUtf8() + '\n');
    // QProcess only buffers the write; without this the command would stay unsent until the event
    // loop runs again.
    m_process.waitForBytesWritten(TestWait::LimitMs);
}

bool TarsilProgramRun::sendUntilDone(const QString& command, int timeoutMs)
{
    // Matches a refusal as well as a success, so a refused command ends the wait at once and not
    // only at its time-out. The command is escaped because a dot or bracket in it must match
    // literally.
    const QString answer = QStringLiteral("^control(-error)? ") + QRegularExpression::escape(command) + QLatin1Char('$');
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Taken anew before each try, so the refusal of an earlier try is not read as the answer
        // to this one.
        const int from = mark();
        send(command);
        // The program answers each command line as soon as it reads it.
        const int line = waitFor(answer, TestWait::LimitMs, from);
        if (line < 0)
            return false;
        if (textOf(line).startsWith(QLatin1String("control ")))
            return true;
        // Looked at only between tries, so a slow answer can make the call last longer than
        // timeoutMs.
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(200);
    }
}

int TarsilProgramRun::passTimers(int ms)
{
    const QString command = QStringLiteral("wait %1").arg(ms);
    const int from = mark();
    send(command);
    // The program answers only after ms have passed, so the usual limit is added on top:
    // passTimers(2000) waits up to 2000 + LimitMs.
    return waitFor(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("control ") + command) + QLatin1Char('$'),
                   ms + TestWait::LimitMs, from);
}

int TarsilProgramRun::mark()
{
    return trace().size();
}

QStringList TarsilProgramRun::trace()
{
    QFile file(m_tracePath);
    // Until the program has created the file, opening fails and the lines read so far are
    // returned.
    if (file.open(QIODevice::ReadOnly) && file.size() > m_readOffset) {
        file.seek(m_readOffset);
        const QByteArray bytes = file.readAll();
        m_readOffset += bytes.size();
        m_partial += bytes;
        int end;
        // A read can end in the middle of a line: "10 a\n12 b" yields one line and leaves "12 b"
        // in m_partial until its newline arrives. Decoding whole lines also keeps a UTF-8
        // character intact when two reads split it.
        while ((end = m_partial.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
    }
    return m_lines;
}

int TarsilProgramRun::find(const QString& pattern, int from, int to)
{
    // waitFor() returns -1 on time-out; passed on as the bound, it would make an absence check
    // succeed without looking at anything. qFail() only records the failure, so the return is
    // still needed.
    if (to < 0) {
        QTest::qFail(qPrintable(QStringLiteral("find(\"%1\"): no line bounds the search").arg(pattern)), __FILE__, __LINE__);
        return -1;
    }
    const QRegularExpression expression(pattern);
    const QStringList all = trace();
    const int end = qMin(to, all.size());
    for (int i = qMax(0, from); i < end; ++i) {
        if (expression.match(textAfterTime(all.at(i))).hasMatch())
            return i;
    }
    return -1;
}

int TarsilProgramRun::waitFor(const QString& pattern, int timeoutMs, int from)
{
    return waitForAll({pattern}, timeoutMs, from).first();
}

QVector<int> TarsilProgramRun::waitForAll(const QStringList& patterns, int timeoutMs, int from)
{
    QVector<QRegularExpression> expressions;
    for (const QString& pattern : patterns)
        expressions << QRegularExpression(pattern);
    QVector<int> found(patterns.size(), -1);
    // Carries on across polls, so each line is tested once; one line may satisfy several patterns.
    int looked = qMax(0, from);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // What was read while the program still ran, or everything once it has ended.
        const bool running = isRunning();
        // Read after the state, not before: lines written between an earlier read and the
        // program's end would be missed.
        const QStringList all = trace();
        for (; looked < all.size(); ++looked) {
            const QString text = textAfterTime(all.at(looked));
            for (int i = 0; i < expressions.size(); ++i) {
                if (found.at(i) < 0 && expressions.at(i).match(text).hasMatch())
                    found[i] = looked;
            }
        }
        if (!found.contains(-1) || !running || waited.elapsed() > timeoutMs)
            return found;
        QTest::qWait(50);
    }
}

QStringList TarsilProgramRun::lines(const QString& pattern, int from, int to)
{
    if (to < 0) {
        QTest::qFail(qPrintable(QStringLiteral("lines(\"%1\"): no line bounds the search").arg(pattern)), __FILE__, __LINE__);
        return QStringList();
    }
    const QRegularExpression expression(pattern);
    QStringList found;
    const QStringList all = trace();
    const int end = qMin(to, all.size());
    for (int i = qMax(0, from); i < end; ++i) {
        if (expression.match(textAfterTime(all.at(i))).hasMatch())
            found << textAfterTime(all.at(i));
    }
    return found;
}

int TarsilProgramRun::endOfTrace()
{
    if (isRunning()) {
        QTest::qFail("endOfTrace(): the program still runs", __FILE__, __LINE__);
        return -1;
    }
    return trace().size();
}

QString TarsilProgramRun::contents()
{
    const int from = mark();
    send(QStringLiteral("contents"));
    // The buttons line comes first, in the same call that writes the labels.
    const int labels = waitFor(QStringLiteral("^labels "), TestWait::LimitMs, from);
    if (labels < 0)
        return QStringLiteral("<none>");
    // The upper bound is exclusive, so the + 1 takes in the labels line itself: with labels at 41,
    // the search ends before 42.
    return lines(QStringLiteral("^(buttons|labels) "), from, labels + 1).join(QLatin1Char('\n'));
}

void TarsilProgramRun::screenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    const int from = mark();
    send(QStringLiteral("screenshot %1/%2.png").arg(folder, name));
    // Accepts either answer and ignores the result, so a picture that could not be taken does not
    // fail the test.
    waitFor(QStringLiteral("^control(-error)? screenshot "), TestWait::LimitMs, from);
}

qint64 TarsilProgramRun::timeOf(int line)
{
    // An index outside the trace, such as -1, gives an empty line and so the time 0.
    return trace().value(line).section(QLatin1Char(' '), 0, 0).toLongLong();
}

QString TarsilProgramRun::textOf(int line)
{
    return textAfterTime(trace().value(line));
}

QString TarsilProgramRun::traceText()
{
    return trace().join(QLatin1Char('\n'));
}

bool TarsilProgramRun::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool TarsilProgramRun::waitForExit(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (isRunning() && waited.elapsed() < timeoutMs)
        QTest::qWait(50);
    return !isRunning();
}

int TarsilProgramRun::exitCode() const
{
    // A crashed or killed program gives -1, so it cannot pass for one that ended with code 0.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString TarsilProgramRun::errorOutput()
{
    // Reading takes the output out of the buffer, so a second call returns only what came since.
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

void TarsilProgramRun::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(TestWait::LimitMs);
}

QStringList TarsilProgramRun::openFiles() const
{
    QStringList paths;
    const qint64 pid = m_process.processId();
    if (pid <= 0)
        return paths;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System also lists links that lead to no regular file, such as those of pipes and
    // sockets.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (!target.isEmpty())
            paths << target;
    }
    return paths;
}
