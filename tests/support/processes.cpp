/*
 * Starts, watches and stops child processes with bounded waits, so that a hanging child cannot
 * hold up a test for ever. Stopping goes through one function, which the run-to-end helper also
 * uses after a time-out. Two further helpers serve the child's side.
 */
#include "support/processes.h"

#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace vv::test {

// The command must hold at least the program's name. A time-out, a crash and a non-zero exit code
// all count as failure.
bool runProgram(const QStringList &command, QString *error, int timeoutMs)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning)
            stopProcess(p);
        if (error)
            *error = command.join(QLatin1Char(' ')) + QStringLiteral(": ")
                     + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

void dieWithParent(QProcess &process)
{
    // The modifier runs in the child before the program is loaded, so it has to be set before
    // start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

bool waitForOutput(QProcess &process, QByteArray &seen, const QByteArray &needle, bool fromStderr, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!seen.contains(needle)) {
        if (t.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        // Output is appended to what was seen before, so a needle split over two reads is still
        // found.
        seen += fromStderr ? process.readAllStandardError() : process.readAllStandardOutput();
    }
    return true;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const auto pid = pid_t(process.processId());
    // The check matters because kill with pid 0 would signal the whole process group, the test
    // included.
    if (pid > 0)
        ::kill(pid, SIGTERM);
    if (!process.waitForFinished(3000) && pid > 0) {
        ::kill(pid, SIGKILL);
        process.waitForFinished(3000);
    }
}

void sayLine(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

qint64 ownStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace vv::test
