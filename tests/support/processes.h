#pragma once
// Child processes of tests: run to the end, read until a line came, stopped by their own ids; and
// the two ends a helper process itself uses: its lines to the test, its own memory figures.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vv::test {

// Runs a program to its end; false (with the command and its error output) unless it exited 0.
bool runProgram(const QStringList &command, QString *error = nullptr, int timeoutMs = 10000);
// The child gets SIGTERM when this process dies, whatever ends it.
void dieWithParent(QProcess &process);
// Reads the process's output into `seen` until it holds `needle`, the process ended or time is up.
bool waitForOutput(QProcess &process, QByteArray &seen, const QByteArray &needle, bool fromStderr, int timeoutMs);
// Stops a process by its id: SIGTERM, then SIGKILL when it lingers.
void stopProcess(QProcess &process);

// A helper process's line to the test on its standard output, flushed at once.
void sayLine(const QString &line);
// A field of this process's /proc/self/status in kB ("VmRSS:", "VmHWM:"), -1 when unreadable.
qint64 ownStatusKb(const char *field);

} // namespace vv::test
