#pragma once
// Private network namespaces for tests and benchmarks that need real sockets: two namespaces of
// this process joined by a veth pair (198.18.<subnet>.1/24 in A, .2/24 in B), processes started
// inside them and stopped by their own ids, and everything deleted again, also after a failed
// set-up. Namespaces left by a killed run of the same prefix are removed first. Needs root.
#include "support/processes.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vv::test {

class NetnsPair {
public:
    enum Side { A, B };

    // `prefix` (at most 6 characters) names this test's namespaces; `subnet` is the third octet.
    NetnsPair(QString prefix, int subnet);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    // Empty when both namespaces are up and joined; else why not. `unavailable` tells whether the
    // namespaces themselves could not be made (no root, no namespace support: a reason to skip)
    // rather than a later step failing.
    QString setUp(bool *unavailable = nullptr);
    // Started processes first, then the namespaces. Also run by the destructor.
    void tearDown();

    QString name(Side side) const { return side == A ? nameA_ : nameB_; }
    QString address(Side side) const;
    QString interfaceName(Side side) const;

    // `ip -n <namespace> args…`
    bool ip(Side side, const QStringList &args, QString *error = nullptr);
    // `ip netns exec <namespace> command…`, as a program and its arguments.
    QStringList execCommand(Side side, const QStringList &command) const;
    bool exec(Side side, const QStringList &command, QString *error = nullptr);
    // A process inside the namespace, owned here and stopped by its id at tear-down.
    QProcess *start(Side side, const QStringList &command,
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // This executable with `args` inside the namespace, as a helper process, owned the same way.
    QProcess *startThisProgram(Side side, const QStringList &args,
                               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // A process in this namespace, owned and stopped the same way.
    QProcess *startHere(const QStringList &command,
                        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    void stop(QProcess *process);

    // Deletes the namespaces of `prefix` whose creating process no longer runs.
    static void removeOrphans(const QString &prefix);

private:
    QString prefix_;
    int subnet_;
    QString nameA_, nameB_;
    QStringList created_;
    QList<QProcess *> processes_;
};

// Helper processes of one test function (this executable inside the lab's namespaces), stopped
// when it returns, also after a failed check.
class ScopedHelpers {
public:
    explicit ScopedHelpers(NetnsPair &lab) : lab_(lab) {}
    ~ScopedHelpers()
    {
        for (QProcess *p : std::as_const(processes_))
            lab_.stop(p);
    }
    ScopedHelpers(const ScopedHelpers &) = delete;
    ScopedHelpers &operator=(const ScopedHelpers &) = delete;

    QProcess &start(NetnsPair::Side side, const QStringList &args)
    {
        processes_.append(lab_.startThisProgram(side, args));
        return *processes_.last();
    }

private:
    NetnsPair &lab_;
    QList<QProcess *> processes_;
};

// A dbus-daemon of its own (socket in a temporary directory) and an avahi-daemon on that bus inside
// one namespace: IPv4 only, limited to the given interfaces, no wide-area, no workstation record,
// with a private /run so no pid file or socket of a system daemon is touched.
class NamespaceAvahi {
public:
    NamespaceAvahi(NetnsPair &lab, NetnsPair::Side side, QString hostName, QStringList interfaces);

    // Empty when the daemon announced its start; else why not.
    QString start();
    // The bus to put in DBUS_SYSTEM_BUS_ADDRESS of a process that talks to this daemon.
    QString busAddress() const { return bus_; }
    QProcessEnvironment environment() const;

private:
    NetnsPair &lab_;
    NetnsPair::Side side_;
    QString hostName_;
    QStringList interfaces_;
    QTemporaryDir dir_;
    QString bus_;
};

// A pair set up for a test's whole run, or why the test skips (no root, no namespace support)
// or fails (a later step of the set-up). `purpose` ends the skip text for a run without root.
struct NetnsStart {
    std::unique_ptr<NetnsPair> lab;
    QString skip;
    QString error;
};
NetnsStart startNetnsPair(const QString &prefix, int subnet, const QString &purpose);

} // namespace vv::test
