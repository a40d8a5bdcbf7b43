// DNS-SD against real daemons: two network namespaces joined by a veth pair, each with an
// avahi-daemon on a private bus of its own. This process talks to the daemon of namespace A;
// the peer runs as a helper process (this executable) inside namespace B on B's bus.
#include "net/mdns/mdns_record.h"
#include "net/mdns/system_dnssd.h"
#include "support/run_task.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace vv;

namespace {

const QString addrA = QStringLiteral("10.251.7.1");
const QString addrB = QStringLiteral("10.251.7.2");
// A second link between the namespaces, so services are seen on two interfaces.
const QString addrA2 = QStringLiteral("10.251.8.1");
const QString addrB2 = QStringLiteral("10.251.8.2");
const QString peerFp = QStringLiteral("11:22:33:44");
const QString helperFlag = QStringLiteral("--dnssd-helper");

void writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text.toUtf8());
}

// Children die with this process, whatever ends it.
void dieWithParent(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

bool runCommand(const QStringList &args, QString *error)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = args.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

// Reads a process's output until a line containing `needle` came, or it ended, or time is up.
bool waitForOutput(QProcess &p, QByteArray &seen, const QByteArray &needle, bool fromStderr, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!seen.contains(needle)) {
        if (t.elapsed() > timeoutMs || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
        seen += fromStderr ? p.readAllStandardError() : p.readAllStandardOutput();
    }
    return true;
}

class Lab {
public:
    ~Lab() { tearDown(); }

    bool setUp(QString *error)
    {
        removeOrphans();
        const QString tag = QString::number(::getpid());
        nsA_ = QStringLiteral("vvsd%1a").arg(tag);
        nsB_ = QStringLiteral("vvsd%1b").arg(tag);
        if (!runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), nsA_}, error))
            return false;
        namespaces_ << nsA_;
        if (!runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), nsB_}, error))
            return false;
        namespaces_ << nsB_;
        const QList<QStringList> steps{
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("vvsda"),
             QStringLiteral("netns"), nsA_, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
             QStringLiteral("name"), QStringLiteral("vvsdb"), QStringLiteral("netns"), nsB_},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsA_, QStringLiteral("addr"), QStringLiteral("add"),
             addrA + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("vvsda")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsB_, QStringLiteral("addr"), QStringLiteral("add"),
             addrB + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("vvsdb")},
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("vvsdc"),
             QStringLiteral("netns"), nsA_, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
             QStringLiteral("name"), QStringLiteral("vvsdd"), QStringLiteral("netns"), nsB_},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsA_, QStringLiteral("addr"), QStringLiteral("add"),
             addrA2 + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("vvsdc")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsB_, QStringLiteral("addr"), QStringLiteral("add"),
             addrB2 + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("vvsdd")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsA_, QStringLiteral("link"), QStringLiteral("set"),
             QStringLiteral("vvsdc"), QStringLiteral("up")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsB_, QStringLiteral("link"), QStringLiteral("set"),
             QStringLiteral("vvsdd"), QStringLiteral("up")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsA_, QStringLiteral("link"), QStringLiteral("set"),
             QStringLiteral("vvsda"), QStringLiteral("up")},
            {QStringLiteral("ip"), QStringLiteral("-n"), nsB_, QStringLiteral("link"), QStringLiteral("set"),
             QStringLiteral("vvsdb"), QStringLiteral("up")},
        };
        for (const auto &step : steps)
            if (!runCommand(step, error))
                return false;
        if (!dir_.isValid()) {
            *error = QStringLiteral("no temporary directory");
            return false;
        }
        return startBus(QStringLiteral("a"), &busA_, error) && startBus(QStringLiteral("b"), &busB_, error)
            && startAvahi(nsA_, QStringLiteral("a"), QStringLiteral("vvsda,vvsdc"), busA_, error)
            && startAvahi(nsB_, QStringLiteral("b"), QStringLiteral("vvsdb,vvsdd"), busB_, error);
    }

    // A helper process in namespace B on B's bus.
    QProcess *startHelper(const QStringList &args)
    {
        auto *p = new QProcess;
        dieWithParent(*p);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busB_);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), nsB_,
                                                   QCoreApplication::applicationFilePath(), helperFlag}
                                           + args);
        processes_.append(p);
        return p;
    }

    void stop(QProcess *p)
    {
        if (p->state() != QProcess::NotRunning) {
            ::kill(pid_t(p->processId()), SIGTERM);
            if (!p->waitForFinished(3000)) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(3000);
            }
        }
        processes_.removeAll(p);
        delete p;
    }

    QString busA() const { return busA_; }

    bool setLinkA(const QString &iface, bool up)
    {
        QString error;
        const bool ok = runCommand({QStringLiteral("ip"), QStringLiteral("-n"), nsA_, QStringLiteral("link"),
                                    QStringLiteral("set"), iface, up ? QStringLiteral("up") : QStringLiteral("down")},
                                   &error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }

private:
    QTemporaryDir dir_;
    QString nsA_, nsB_, busA_, busB_;
    QStringList namespaces_;
    QList<QProcess *> processes_;

    // Namespaces left by a run of this test that was killed; live runs keep theirs.
    static void removeOrphans()
    {
        QProcess list;
        list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
        list.waitForFinished(5000);
        static const QRegularExpression ours(QStringLiteral("^vvsd(\\d+)[ab]\\b"));
        for (const auto &line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const auto m = ours.match(line);
            if (m.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + m.captured(1))) {
                QString ignored;
                runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"),
                            line.section(QLatin1Char(' '), 0, 0)}, &ignored);
            }
        }
    }

    void tearDown()
    {
        while (!processes_.isEmpty())
            stop(processes_.last());
        QString ignored;
        for (const auto &ns : std::as_const(namespaces_))
            runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), ns}, &ignored);
        namespaces_.clear();
    }

    bool startBus(const QString &name, QString *address, QString *error)
    {
        const QString socketDir = dir_.filePath(QStringLiteral("bus-") + name);
        QDir().mkpath(socketDir);
        const QString config = dir_.filePath(QStringLiteral("bus-%1.conf").arg(name));
        writeFile(config, QStringLiteral(
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>system</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>\n"
                              "</policy></busconfig>\n")
                              .arg(socketDir));
        auto *p = new QProcess;
        dieWithParent(*p);
        p->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
        processes_.append(p);
        QByteArray out;
        if (!waitForOutput(*p, out, "\n", false, 10000)) {
            *error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(p->readAllStandardError());
            return false;
        }
        *address = QString::fromUtf8(out).trimmed();
        return true;
    }

    bool startAvahi(const QString &ns, const QString &name, const QString &iface, const QString &bus, QString *error)
    {
        const QString config = dir_.filePath(QStringLiteral("avahi-%1.conf").arg(name));
        writeFile(config, QStringLiteral("[server]\nhost-name=vvsd-%1\nuse-ipv4=yes\nuse-ipv6=no\n"
                                         "allow-interfaces=%2\nenable-dbus=yes\n"
                                         "[wide-area]\nenable-wide-area=no\n"
                                         "[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                                         "publish-aaaa-on-ipv4=no\n")
                              .arg(name, iface));
        auto *p = new QProcess;
        dieWithParent(*p);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
        p->setProcessEnvironment(env);
        // A private /run keeps the daemon's pid file and socket apart from any system daemon.
        // Every step execs, so the process started here ends up being the daemon itself.
        p->start(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("unshare"), QStringLiteral("-m"),
                  QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                                 "exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot"),
                  config});
        processes_.append(p);
        QByteArray err;
        if (!waitForOutput(*p, err, "Server startup complete", true, 15000)) {
            *error = QStringLiteral("avahi-daemon in %1 did not start: %2").arg(ns, QString::fromUtf8(err));
            return false;
        }
        return true;
    }
};

// The peer side, run inside namespace B: publishes until its standard input closes.
int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    SystemDnssdBackend backend;
    auto say = [](const QString &line) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        out.write((line + QLatin1Char('\n')).toUtf8());
        out.flush();
    };
    if (args.value(0) == QStringLiteral("absent")) {
        auto browse = backend.prepareBrowse(mdns::serviceType());
        try {
            browse->start();
            say(QStringLiteral("browse ok"));
        } catch (const DnssdError &e) {
            say(QStringLiteral("browse %1").arg(e.code()));
        }
        auto ad = backend.prepareAdvertisement(mdns::buildRecord(QStringLiteral("x"), 1, peerFp, {}));
        const auto outcome = test::runTaskOutcome(ad->start(), 10000);
        if (outcome.index() == 0) {
            say(QStringLiteral("advertise ok"));
        } else {
            try {
                std::rethrow_exception(std::get<1>(outcome));
            } catch (const DnssdError &e) {
                say(QStringLiteral("advertise %1").arg(e.code()));
            }
        }
        return 0;
    }
    // advertise NAME PORT
    auto ad = backend.prepareAdvertisement(
        mdns::buildRecord(args.value(1), args.value(2).toInt(), peerFp, {QStringLiteral("fe80::1"), addrB}));
    QObject::connect(ad.get(), &DnssdAdvertisement::nameConflict, &app,
                     [&](const QString &name) { say(QStringLiteral("conflict ") + name); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    const auto outcome = test::runTaskOutcome(ad->start(), 20000);
    if (outcome.index() != 0) {
        say(QStringLiteral("failed ") + log::describe(std::get<1>(outcome)));
        return 1;
    }
    say(QStringLiteral("published ") + ad->registeredName());
    return app.exec();
}

} // namespace

class TestDnssdLive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void daemonAbsentFailsAtOnce();
    void findsResolvesAndLosesPeer();
    void localConflictRegistersAlternativeName();
    void conflictAcrossTheLinkRenames();
    void lostOnlyWhenGoneFromEveryInterface();
    void cleanupTestCase();

private:
    std::unique_ptr<Lab> lab_;
    std::unique_ptr<SystemDnssdBackend> backend_;
    bool ensureLab();
};

void TestDnssdLive::initTestCase()
{
    qRegisterMetaType<vv::DnssdService>();
}

bool TestDnssdLive::ensureLab()
{
    if (lab_)
        return true;
    lab_ = std::make_unique<Lab>();
    QString error;
    if (!lab_->setUp(&error)) {
        lab_.reset();
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The bus address is read once per process, at the first DNS-SD call.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", lab_->busA().toUtf8());
    backend_ = std::make_unique<SystemDnssdBackend>();
    return true;
}

void TestDnssdLive::daemonAbsentFailsAtOnce()
{
    // In a process of its own: this one keeps the lab's bus once it has used it.
    QTemporaryDir dir;
    QProcess p;
    dieWithParent(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {helperFlag, QStringLiteral("absent")});
    QVERIFY(p.waitForFinished(8000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(out, QStringLiteral("browse -65537\nadvertise -65537\n"));
}

void TestDnssdLive::findsResolvesAndLosesPeer()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    QProcess *peer = lab_->startHelper({QStringLiteral("advertise"), QStringLiteral("Lab Peer"), QStringLiteral("41999")});
    QByteArray out;
    QVERIFY2(waitForOutput(*peer, out, "published Lab Peer\n", false, 20000), out.constData());

    auto browse = backend_->prepareBrowse(mdns::serviceType());
    QList<DnssdService> found, lost, resolved;
    connect(browse.get(), &DnssdBrowse::serviceFound, this, [&](const DnssdService &s) { found << s; });
    connect(browse.get(), &DnssdBrowse::serviceLost, this, [&](const DnssdService &s) { lost << s; });
    connect(browse.get(), &DnssdBrowse::serviceResolved, this, [&](const DnssdService &s) { resolved << s; });
    browse->start();
    QVERIFY(test::waitUntil([&] { return !found.isEmpty(); }, 15000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].name, QStringLiteral("Lab Peer"));
    QCOMPARE(found[0].type, mdns::serviceType());
    QVERIFY(found[0].addresses.isEmpty());

    browse->resolve(found[0]);
    QVERIFY(test::waitUntil([&] { return !resolved.isEmpty(); }, 10000));
    const DnssdService s = resolved[0];
    QCOMPARE(s.name, QStringLiteral("Lab Peer"));
    QCOMPARE(s.port, 41999);
    QCOMPARE(s.hostName, QStringLiteral("vvsd-b.local"));
    QCOMPARE(txtValue(s.txt, QStringLiteral("v")), std::optional<QString>(QStringLiteral("Q10")));
    QCOMPARE(txtValue(s.txt, QStringLiteral("fp")), std::optional<QString>(peerFp));
    QCOMPARE(txtValue(s.txt, QStringLiteral("ip4")), std::optional<QString>(addrB));
    // The A records of the link it was resolved on.
    QVERIFY(!s.addresses.isEmpty());
    for (const auto &a : s.addresses)
        QVERIFY2(a == addrB || a == addrB2, qPrintable(a));
    QCOMPARE(mdns::checkResolvedService(s.txt, QStringLiteral("aa:bb")), mdns::ServiceCheck::Accept);
    QCOMPARE(mdns::rankCandidates(mdns::candidateAddresses(s), std::nullopt, {addrA}).value(0), addrB);

    // The peer withdraws when it quits.
    peer->closeWriteChannel();
    QVERIFY(test::waitUntil([&] { return !lost.isEmpty(); }, 15000));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost[0].name, QStringLiteral("Lab Peer"));
    QCOMPARE(found.size(), 1);
    lab_->stop(peer);
}

void TestDnssdLive::localConflictRegistersAlternativeName()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    auto first = backend_->prepareAdvertisement(mdns::buildRecord(QStringLiteral("Lab Same"), 1000, QStringLiteral("aa"), {addrA}));
    test::runTask(first->start(), 20000);
    QCOMPARE(first->registeredName(), QStringLiteral("Lab Same"));

    auto second = backend_->prepareAdvertisement(mdns::buildRecord(QStringLiteral("Lab Same"), 1001, QStringLiteral("bb"), {addrA}));
    QSignalSpy conflicts(second.get(), &DnssdAdvertisement::nameConflict);
    test::runTask(second->start(), 20000);
    QCOMPARE(second->registeredName(), QStringLiteral("Lab Same (2)"));
    QCOMPARE(conflicts.size(), 1);
    QCOMPARE(conflicts[0][0].toString(), QStringLiteral("Lab Same"));

    // Both are really out there, each with its own port.
    auto browse = backend_->prepareBrowse(mdns::serviceType());
    QMap<QString, int> ports;
    connect(browse.get(), &DnssdBrowse::serviceFound, this, [&](const DnssdService &s) {
        if (s.name.startsWith(QStringLiteral("Lab Same")))
            browse->resolve(s);
    });
    connect(browse.get(), &DnssdBrowse::serviceResolved, this, [&](const DnssdService &s) { ports[s.name] = s.port; });
    browse->start();
    QVERIFY(test::waitUntil([&] { return ports.size() == 2; }, 15000));
    QCOMPARE(ports.value(QStringLiteral("Lab Same")), 1000);
    QCOMPARE(ports.value(QStringLiteral("Lab Same (2)")), 1001);

    // Withdrawn ones are reported gone.
    QStringList lost;
    connect(browse.get(), &DnssdBrowse::serviceLost, this, [&](const DnssdService &s) { lost << s.name; });
    second->stop();
    QVERIFY(test::waitUntil([&] { return !lost.isEmpty(); }, 15000));
    QCOMPARE(lost, QStringList{QStringLiteral("Lab Same (2)")});
}

void TestDnssdLive::conflictAcrossTheLinkRenames()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    QProcess *peer = lab_->startHelper({QStringLiteral("advertise"), QStringLiteral("Lab Taken"), QStringLiteral("42000")});
    QByteArray out;
    QVERIFY2(waitForOutput(*peer, out, "published Lab Taken\n", false, 20000), out.constData());

    auto ad = backend_->prepareAdvertisement(mdns::buildRecord(QStringLiteral("Lab Taken"), 42001, QStringLiteral("aa"), {addrA}));
    QSignalSpy conflicts(ad.get(), &DnssdAdvertisement::nameConflict);
    test::runTask(ad->start(), 30000);
    QVERIFY2(ad->registeredName() != QStringLiteral("Lab Taken"), qPrintable(ad->registeredName()));
    QVERIFY(ad->registeredName().startsWith(QStringLiteral("Lab Taken")));
    QVERIFY(!conflicts.isEmpty());
    QCOMPARE(conflicts[0][0].toString(), QStringLiteral("Lab Taken"));
    lab_->stop(peer);
}

void TestDnssdLive::lostOnlyWhenGoneFromEveryInterface()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    QProcess *peer = lab_->startHelper({QStringLiteral("advertise"), QStringLiteral("Lab Twice"), QStringLiteral("42002")});
    QByteArray out;
    QVERIFY2(waitForOutput(*peer, out, "published Lab Twice\n", false, 20000), out.constData());

    auto browse = backend_->prepareBrowse(mdns::serviceType());
    QStringList found, lost;
    connect(browse.get(), &DnssdBrowse::serviceFound, this, [&](const DnssdService &s) { found << s.name; });
    connect(browse.get(), &DnssdBrowse::serviceLost, this, [&](const DnssdService &s) { lost << s.name; });
    browse->start();
    QVERIFY(test::waitUntil([&] { return found.contains(QStringLiteral("Lab Twice")); }, 15000));
    // Seen on both links, reported once.
    test::waitUntil([] { return false; }, 1500);
    QCOMPARE(found.count(QStringLiteral("Lab Twice")), 1);

    QVERIFY(lab_->setLinkA(QStringLiteral("vvsdc"), false));
    test::waitUntil([] { return false; }, 2000);
    QVERIFY(!lost.contains(QStringLiteral("Lab Twice")));

    QVERIFY(lab_->setLinkA(QStringLiteral("vvsda"), false));
    const bool gone = test::waitUntil([&] { return lost.contains(QStringLiteral("Lab Twice")); }, 10000);
    lab_->setLinkA(QStringLiteral("vvsda"), true);
    lab_->setLinkA(QStringLiteral("vvsdc"), true);
    QVERIFY(gone);
    QCOMPARE(found.count(QStringLiteral("Lab Twice")), 1);
    lab_->stop(peer);
}

void TestDnssdLive::cleanupTestCase()
{
    backend_.reset();
    lab_.reset();
}

int main(int argc, char **argv)
{
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == helperFlag)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestDnssdLive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dnssd_live.moc"
