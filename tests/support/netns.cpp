/*
 * Drives the ip program to build two joined network namespaces, and starts and stops the processes
 * that run in or beside them. setUp() comes first; the start functions then add processes to one
 * list, which tearDown() empties before it deletes the namespaces recorded in created_. The Avahi
 * part uses such a pair: it writes its configuration to a temporary directory, starts a bus, and
 * then starts the daemon with that bus in its environment. Set-up errors travel as text, with an
 * empty string for success.
 */
#include "support/netns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <unistd.h>

namespace vv::test {

NetnsPair::NetnsPair(QString prefix, int subnet) : prefix_(std::move(prefix)), subnet_(subnet)
{
    // The process id in the name lets removeOrphans() tell whether the creator still runs. Two
    // pairs in one process need different prefixes, or the second set-up finds its names taken.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    nameA_ = prefix_ + pid + QLatin1Char('a');
    nameB_ = prefix_ + pid + QLatin1Char('b');
}

NetnsPair::~NetnsPair() { tearDown(); }

QString NetnsPair::address(Side side) const
{
    return QStringLiteral("198.18.%1.%2").arg(subnet_).arg(side == A ? 1 : 2);
}

QString NetnsPair::interfaceName(Side side) const
{
    // No process id here: interface names are separate in each namespace, and Linux allows them at
    // most 15 characters.
    return prefix_ + (side == A ? QLatin1Char('a') : QLatin1Char('b'));
}

QString NetnsPair::setUp(bool *unavailable)
{
    // Holds until both namespaces exist, so the early returns below need not set it.
    if (unavailable)
        *unavailable = true;
    if (::geteuid() != 0)
        return QStringLiteral("network namespaces need root");
    removeOrphans(prefix_);
    QString error;
    for (const QString &ns : {nameA_, nameB_}) {
        if (!runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), ns}, &error)) {
            // Deletes only what created_ holds, so a namespace of the same name that made the add
            // fail stays.
            tearDown();
            return error;
        }
        created_ << ns;
    }
    // Both namespaces exist, so what fails from here on is an error and no reason to skip.
    if (unavailable)
        *unavailable = false;
    const QString ifA = interfaceName(A), ifB = interfaceName(B);
    // Created inside the namespaces directly, so the names never meet the root namespace's.
    const bool ok =
        runProgram({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), ifA, QStringLiteral("netns"),
                    nameA_, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                    QStringLiteral("name"), ifB, QStringLiteral("netns"), nameB_},
                   &error)
        && ip(A,
              {QStringLiteral("addr"), QStringLiteral("add"), address(A) + QStringLiteral("/24"), QStringLiteral("dev"),
               ifA},
              &error)
        && ip(B,
              {QStringLiteral("addr"), QStringLiteral("add"), address(B) + QStringLiteral("/24"), QStringLiteral("dev"),
               ifB},
              &error)
        && ip(A, {QStringLiteral("link"), QStringLiteral("set"), ifA, QStringLiteral("up")}, &error)
        && ip(B, {QStringLiteral("link"), QStringLiteral("set"), ifB, QStringLiteral("up")}, &error)
        && ip(A, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}, &error)
        && ip(B, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}, &error);
    // The && chain stops at the first failure, so error is about that command. The clean-up passes
    // no error pointer and leaves the text alone.
    if (!ok) {
        tearDown();
        return error;
    }
    return {};
}

void NetnsPair::tearDown()
{
    // Last started goes first, so a daemon ends before the bus it uses. stop() takes the process
    // off the list, which ends the loop.
    while (!processes_.isEmpty())
        stop(processes_.last());
    // Only now, as a process still inside would keep the namespace alive after its name is gone.
    for (const QString &ns : std::as_const(created_))
        runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), ns});
    created_.clear();
}

bool NetnsPair::ip(Side side, const QStringList &args, QString *error)
{
    return runProgram(QStringList{QStringLiteral("ip"), QStringLiteral("-n"), name(side)} + args, error);
}

QStringList NetnsPair::execCommand(Side side, const QStringList &command) const
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name(side)} + command;
}

bool NetnsPair::exec(Side side, const QStringList &command, QString *error)
{
    return runProgram(execCommand(side, command), error);
}

QProcess *NetnsPair::start(Side side, const QStringList &command, const QProcessEnvironment &env)
{
    return startHere(execCommand(side, command), env);
}

QProcess *NetnsPair::startThisProgram(Side side, const QStringList &args, const QProcessEnvironment &env)
{
    return start(side, QStringList{QCoreApplication::applicationFilePath()} + args, env);
}

QProcess *NetnsPair::startHere(const QStringList &command, const QProcessEnvironment &env)
{
    auto *p = new QProcess;
    dieWithParent(*p);
    p->setProcessEnvironment(env);
    // Does not wait: a program that cannot be started shows only when the caller waits for its
    // output. The command needs at least one element.
    p->start(command.first(), command.mid(1));
    processes_.append(p);
    return p;
}

// The pointer is dead after this call. It leaves the list before the delete so that tearDown()
// does not stop it a second time.
void NetnsPair::stop(QProcess *process)
{
    stopProcess(*process);
    processes_.removeAll(process);
    delete process;
}

void NetnsPair::removeOrphans(const QString &prefix)
{
    QProcess list;
    list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
    list.waitForFinished(5000);
    const QRegularExpression ours(QStringLiteral("^%1(\\d+)[ab]$").arg(QRegularExpression::escape(prefix)));
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // ip may print an id after the name: with the prefix vvt, the line "vvt4242a (id: 3)"
        // gives vvt4242a, and the pattern then captures 4242.
        const QString ns = line.section(QLatin1Char(' '), 0, 0);
        const auto m = ours.match(ns);
        // A missing /proc entry means the creator is gone. If its number now belongs to another
        // process, the namespace stays until a later run.
        if (m.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + m.captured(1)))
            runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), ns});
    }
}

namespace {

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

} // namespace

NamespaceAvahi::NamespaceAvahi(NetnsPair &lab, NetnsPair::Side side, QString hostName, QStringList interfaces)
    : lab_(lab), side_(side), hostName_(std::move(hostName)), interfaces_(std::move(interfaces))
{}

QProcessEnvironment NamespaceAvahi::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // bus_ is empty until start() has read the address, so a client's environment must be taken
    // after that.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_);
    env.insert(QStringLiteral("AVAHI_COMPAT_NOWARN"), QStringLiteral("1"));
    return env;
}

QString NamespaceAvahi::start()
{
    if (!dir_.isValid())
        return QStringLiteral("no temporary directory");
    // A bus of our own: a stale /run/dbus/pid would stop the system configuration from starting.
    const QString socketDir = dir_.filePath(QStringLiteral("bus"));
    QDir().mkpath(socketDir);
    const QString busConfig = dir_.filePath(QStringLiteral("bus.conf"));
    if (!writeFile(busConfig,
                   QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>system</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                                  "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>\n"
                                  "</policy></busconfig>\n")
                       .arg(socketDir)))
        return QStringLiteral("cannot write the bus configuration");
    // Runs outside the pair's namespaces; a socket with a file path can still be reached from
    // inside them. With --nofork the process held here stays the daemon, so stopping it works.
    QProcess *bus = lab_.startHere({QStringLiteral("dbus-daemon"), QStringLiteral("--config-file=") + busConfig,
                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray out;
    if (!waitForOutput(*bus, out, "\n", false, 10000))
        return QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(bus->readAllStandardError());
    bus_ = QString::fromUtf8(out).trimmed();

    // Passed to the shell below as $0, so the path needs no quoting within the script text.
    const QString config = dir_.filePath(QStringLiteral("avahi.conf"));
    if (!writeFile(config, QStringLiteral("[server]\nhost-name=%1\nuse-ipv4=yes\nuse-ipv6=no\n"
                                          "allow-interfaces=%2\nenable-dbus=yes\n"
                                          "[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                                          "publish-aaaa-on-ipv4=no\n")
                               .arg(hostName_, interfaces_.join(QLatin1Char(',')))))
        return QStringLiteral("cannot write the avahi configuration");
    // Every step execs, so the process kept here ends up being the daemon itself.
    QProcess *avahi = lab_.start(side_,
                                 {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                                  QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                                                 "exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot"),
                                  config},
                                 environment());
    QByteArray err;
    // The daemon's own log line is the sign that it is up; on failure, what was read so far goes
    // into the message.
    if (!waitForOutput(*avahi, err, "Server startup complete", true, 15000))
        return QStringLiteral("avahi-daemon in %1 did not start: %2").arg(lab_.name(side_), QString::fromUtf8(err));
    return {};
}

// On success both texts are empty. lab can be set even when the set-up failed, so callers test
// skip and error first.
NetnsStart startNetnsPair(const QString &prefix, int subnet, const QString &purpose)
{
    NetnsStart start;
    if (::geteuid() != 0) {
        start.skip = QStringLiteral("creating network namespaces needs root; run as root to ") + purpose;
        return start;
    }
    start.lab = std::make_unique<NetnsPair>(prefix, subnet);
    bool unavailable = false;
    const QString error = start.lab->setUp(&unavailable);
    if (unavailable)
        start.skip = QStringLiteral("cannot create a network namespace here: ") + error;
    else
        start.error = error;
    return start;
}

} // namespace vv::test
