// DNS-SD against real daemons: two network namespaces joined by two veth pairs, each with an
// avahi-daemon on a private bus of its own. This process talks to the daemon of namespace A;
// the peer runs as a helper process (this executable) inside namespace B on B's bus.
#include "net/mdns/mdns_record.h"
#include "net/mdns/system_dnssd.h"
#include "support/netns.h"
#include "support/run_task.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace vv;
using test::NetnsPair;

namespace {

// The helper is this same executable, so the fingerprint it publishes in namespace B is the very
// constant the test compares with the TXT value it resolves.
const QString peerFp = QStringLiteral("11:22:33:44");
// Has to be the first argument: main() looks for it only in argv[1], and runHelper() drops exactly
// two arguments before it reads the mode.
const QString helperFlag = QStringLiteral("--dnssd-helper");

// Two namespaces joined by two links, so services are seen on two interfaces, each namespace with
// an avahi-daemon of its own on both links.
class Lab {
public:
    // The second link, on the subnet after the pair's own.
    inline static const QString secondA = QStringLiteral("vvsdc"), secondB = QStringLiteral("vvsdd");
    inline static const QString addressA2 = QStringLiteral("198.18.8.1"), addressB2 = QStringLiteral("198.18.8.2");

    // The daemons' arguments call pair_, and members are initialised in declaration order, so
    // pair_ has to stay declared before them.
    Lab()
        : pair_(QStringLiteral("vvsd"), 7),
          avahiA_(pair_, NetnsPair::A, QStringLiteral("vvsd-a"), {pair_.interfaceName(NetnsPair::A), secondA}),
          avahiB_(pair_, NetnsPair::B, QStringLiteral("vvsd-b"), {pair_.interfaceName(NetnsPair::B), secondB})
    {}
    // The daemons stop before their directories go.
    ~Lab() { pair_.tearDown(); }

    // Builds from the bottom up: namespaces and first link, second link with its addresses, then
    // the daemons, which are told to use both interfaces and so need them to exist. Stops at the
    // first failure with the reason in error. What was built by then stays until the Lab is
    // destroyed.
    bool setUp(QString *error)
    {
        *error = pair_.setUp();
        if (!error->isEmpty())
            return false;
        // Each end of the veth pair is created directly in its own namespace, so no later move is
        // needed. The && chain stops at the first failing command and leaves that command's error
        // for the caller.
        const bool linked =
            test::runProgram({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), secondA,
                              QStringLiteral("netns"), pair_.name(NetnsPair::A), QStringLiteral("type"),
                              QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), secondB,
                              QStringLiteral("netns"), pair_.name(NetnsPair::B)},
                             error)
            && pair_.ip(NetnsPair::A,
                        {QStringLiteral("addr"), QStringLiteral("add"), addressA2 + QStringLiteral("/24"),
                         QStringLiteral("dev"), secondA},
                        error)
            && pair_.ip(NetnsPair::B,
                        {QStringLiteral("addr"), QStringLiteral("add"), addressB2 + QStringLiteral("/24"),
                         QStringLiteral("dev"), secondB},
                        error)
            && setLink(NetnsPair::A, secondA, true, error) && setLink(NetnsPair::B, secondB, true, error);
        if (!linked)
            return false;
        *error = avahiA_.start();
        // B starts only if A did, otherwise its result would overwrite A's error.
        if (error->isEmpty())
            *error = avahiB_.start();
        return error->isEmpty();
    }

    QString addressA() const { return pair_.address(NetnsPair::A); }
    QString addressB() const { return pair_.address(NetnsPair::B); }
    QString firstLinkA() const { return pair_.interfaceName(NetnsPair::A); }
    QString busA() const { return avahiA_.busAddress(); }

    // A helper process in namespace B on B's bus.
    QProcess *startHelper(const QStringList &args)
    {
        // The flag goes in front of the caller's arguments, so the helper sees its mode, such as
        // "advertise", right after it.
        return pair_.startThisProgram(NetnsPair::B, QStringList{helperFlag} + args, avahiB_.environment());
    }
    void stop(QProcess *p) { pair_.stop(p); }

    // Logs a failure as well as returning it, so a caller that only restores a link can ignore the
    // result and still leave a trace.
    bool setLinkA(const QString &iface, bool up)
    {
        QString error;
        const bool ok = setLink(NetnsPair::A, iface, up, &error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }

private:
    // Declared first, so it is constructed before the daemons that use it and destroyed after
    // them.
    NetnsPair pair_;
    test::NamespaceAvahi avahiA_, avahiB_;

    bool setLink(NetnsPair::Side side, const QString &iface, bool up, QString *error)
    {
        return pair_.ip(
            side,
            {QStringLiteral("link"), QStringLiteral("set"), iface, up ? QStringLiteral("up") : QStringLiteral("down")},
            error);
    }
};

// The peer side, run inside namespace B: publishes until its standard input closes.
int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name and the flag. For "--dnssd-helper advertise NAME 41999 IP" that
    // leaves the mode at 0, the name at 1, the port at 2 and the address at 3. value() gives an
    // empty string for a missing one.
    const QStringList args = app.arguments().mid(2);
    SystemDnssdBackend backend;
    // Prints one line for browsing and one for advertising, which daemonAbsentFailsAtOnce()
    // compares literally. The two report failure differently: a browse throws straight from
    // start(), while an advertisement fails through the task that start() returns.
    if (args.value(0) == QStringLiteral("absent")) {
        auto browse = backend.prepareBrowse(mdns::serviceType());
        try {
            browse->start();
            test::sayLine(QStringLiteral("browse ok"));
        } catch (const DnssdError &e) {
            test::sayLine(QStringLiteral("browse %1").arg(e.code()));
        }
        auto ad = backend.prepareAdvertisement(mdns::buildRecord(QStringLiteral("x"), 1, peerFp, {}));
        const auto outcome = test::runTaskOutcome(ad->start(), 10000);
        if (outcome.index() == 0) {
            test::sayLine(QStringLiteral("advertise ok"));
        } else {
            // Index 1 of the outcome holds an exception pointer, and the error code can only be
            // read by throwing it again. Anything but a DnssdError leaves the function, so the
            // expected second line is never printed.
            try {
                std::rethrow_exception(std::get<1>(outcome));
            } catch (const DnssdError &e) {
                test::sayLine(QStringLiteral("advertise %1").arg(e.code()));
            }
        }
        return 0;
    }
    // advertise NAME PORT IP4
    auto ad = backend.prepareAdvertisement(
        mdns::buildRecord(args.value(1), args.value(2).toInt(), peerFp, {QStringLiteral("fe80::1"), args.value(3)}));
    // Connected before start(), so a conflict during registration is reported too.
    QObject::connect(ad.get(), &DnssdAdvertisement::nameConflict, &app,
                     [&](const QString &name) { test::sayLine(QStringLiteral("conflict ") + name); });
    // Closing the pipe is the parent's way to ask for a clean exit. Whatever arrives is read and
    // thrown away, since unread bytes would keep the notifier firing; a read of 0 bytes means end
    // of input and quits.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    const auto outcome = test::runTaskOutcome(ad->start(), 20000);
    if (outcome.index() != 0) {
        test::sayLine(QStringLiteral("failed ") + log::describe(std::get<1>(outcome)));
        return 1;
    }
    // The tests wait for this exact line before they go on. It carries the registered name and not
    // the requested one, so a peer that was renamed does not pass for ready. The advertisement
    // lives until the event loop ends and this function returns.
    test::sayLine(QStringLiteral("published ") + ad->registeredName());
    return app.exec();
}

} // namespace

// Runs its slots in declaration order. The four tests that need the lab skip without root and
// share one lab, built by whichever comes first; the test for an absent daemon needs neither root
// nor lab. Service names differ from test to test, so a leftover of one is not mistaken for
// another's.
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
    // Declared before the backend, so the backend is destroyed first even if cleanupTestCase() did
    // not run.
    std::unique_ptr<Lab> lab_;
    std::unique_ptr<SystemDnssdBackend> backend_;
    bool ensureLab();
};

// Registration lets a signal carrying this type be delivered through a queued connection.
void TestDnssdLive::initTestCase() { qRegisterMetaType<vv::DnssdService>(); }

// Returns true only with both lab_ and backend_ set. A failed setup drops the lab, whose
// destructor tears down the half-built part, so the next test tries afresh. The bus variable has
// to be set before the backend can make its first call, or the process would stay on another bus.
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
    test::dieWithParent(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A path inside a fresh, empty directory: no socket can exist there, so the helper cannot
    // reach a daemon of the machine running the test.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {helperFlag, QStringLiteral("absent")});
    // Shorter than the 10 s the helper grants its advertisement, so an advertisement that waits
    // out its limit instead of failing promptly fails here.
    QVERIFY(p.waitForFinished(8000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Comparing the whole output also fails on a missing line, a changed order or anything extra.
    QCOMPARE(out, QStringLiteral("browse -65537\nadvertise -65537\n"));
}

// Follows one peer through its whole life: found without addresses, resolved on request, lost
// after it quits. All three lists are compared by size, so a report per interface instead of per
// service would show up as a second entry.
void TestDnssdLive::findsResolvesAndLosesPeer()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    const QString addrA = lab_->addressA(), addrB = lab_->addressB();
    QProcess *peer =
        lab_->startHelper({QStringLiteral("advertise"), QStringLiteral("Lab Peer"), QStringLiteral("41999"), addrB});
    QByteArray out;
    QVERIFY2(test::waitForOutput(*peer, out, "published Lab Peer\n", false, 20000), out.constData());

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
    // Browsing yields only the name and type; addresses come with the separate resolved signal
    // after resolve().
    QVERIFY(found[0].addresses.isEmpty());

    browse->resolve(found[0]);
    QVERIFY(test::waitUntil([&] { return !resolved.isEmpty(); }, 10000));
    const DnssdService s = resolved[0];
    QCOMPARE(s.name, QStringLiteral("Lab Peer"));
    QCOMPARE(s.port, 41999);
    // The host name is the one Lab gave the daemon of B, with the mDNS domain added.
    QCOMPARE(s.hostName, QStringLiteral("vvsd-b.local"));
    QCOMPARE(txtValue(s.txt, QStringLiteral("v")), std::optional<QString>(QStringLiteral("Q10")));
    QCOMPARE(txtValue(s.txt, QStringLiteral("fp")), std::optional<QString>(peerFp));
    // The TXT value is what the helper was given, the first link's address, whichever link the
    // service was resolved on.
    QCOMPARE(txtValue(s.txt, QStringLiteral("ip4")), std::optional<QString>(addrB));
    // The A records of the link it was resolved on.
    QVERIFY(!s.addresses.isEmpty());
    for (const auto &a : s.addresses)
        QVERIFY2(a == addrB || a == Lab::addressB2, qPrintable(a));
    QCOMPARE(mdns::checkResolvedService(s.txt, QStringLiteral("aa:bb")), mdns::ServiceCheck::Accept);
    // The A records may name the second link while the TXT record names the first. With only
    // addrA/24 as the local network, addrB shares its subnet and has to rank first. value(0) turns
    // an empty list into a failed comparison instead of a crash.
    QCOMPARE(
        mdns::rankCandidates(mdns::candidateAddresses(s, {{QHostAddress(addrA), 24}}), std::nullopt, {addrA}).value(0),
        addrB);

    // The peer withdraws when it quits.
    peer->closeWriteChannel();
    // The helper reads end of input, leaves its event loop and destroys its advertisement. The
    // loss has to arrive once although the service was on two links, and without a new found
    // report.
    QVERIFY(test::waitUntil([&] { return !lost.isEmpty(); }, 15000));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost[0].name, QStringLiteral("Lab Peer"));
    QCOMPARE(found.size(), 1);
    lab_->stop(peer);
}

// Both advertisements go to the daemon of A, so the clash is settled there without the peer.
void TestDnssdLive::localConflictRegistersAlternativeName()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    QVERIFY(ensureLab());
    const QString addrA = lab_->addressA();
    auto first = backend_->prepareAdvertisement(
        mdns::buildRecord(QStringLiteral("Lab Same"), 1000, QStringLiteral("aa"), {addrA}));
    test::runTask(first->start(), 20000);
    QCOMPARE(first->registeredName(), QStringLiteral("Lab Same"));

    auto second = backend_->prepareAdvertisement(
        mdns::buildRecord(QStringLiteral("Lab Same"), 1001, QStringLiteral("bb"), {addrA}));
    // Has to be attached before start(), because the conflict is raised while the second
    // registration is under way. The signal carries the refused name, not the one finally
    // registered.
    QSignalSpy conflicts(second.get(), &DnssdAdvertisement::nameConflict);
    test::runTask(second->start(), 20000);
    QCOMPARE(second->registeredName(), QStringLiteral("Lab Same (2)"));
    QCOMPARE(conflicts.size(), 1);
    QCOMPARE(conflicts[0][0].toString(), QStringLiteral("Lab Same"));

    // Both are really out there, each with its own port.
    auto browse = backend_->prepareBrowse(mdns::serviceType());
    // Keyed by name, so a service resolved twice counts once and a size of 2 means both names were
    // seen.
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
    // Connected only now, so losses before this point do not count. The list is compared as a
    // whole: the first advertisement is still alive and must not be in it.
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
    QProcess *peer = lab_->startHelper(
        {QStringLiteral("advertise"), QStringLiteral("Lab Taken"), QStringLiteral("42000"), lab_->addressB()});
    QByteArray out;
    QVERIFY2(test::waitForOutput(*peer, out, "published Lab Taken\n", false, 20000), out.constData());

    auto ad = backend_->prepareAdvertisement(
        mdns::buildRecord(QStringLiteral("Lab Taken"), 42001, QStringLiteral("aa"), {lab_->addressA()}));
    QSignalSpy conflicts(ad.get(), &DnssdAdvertisement::nameConflict);
    // May finish with the original name still registered, so the result is not judged here but
    // after the wait below, which covers a rename both during and after start().
    test::runTask(ad->start(), 30000);
    // On a loaded machine the peer's defence can come after our probes: the rename follows then.
    QVERIFY2(test::waitUntil([&] { return ad->registeredName() != QStringLiteral("Lab Taken"); }, 20000),
             qPrintable(ad->registeredName()));
    // Only the prefix is checked; the suffix chosen for a conflict across the link is left open.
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
    QProcess *peer = lab_->startHelper(
        {QStringLiteral("advertise"), QStringLiteral("Lab Twice"), QStringLiteral("42002"), lab_->addressB()});
    QByteArray out;
    QVERIFY2(test::waitForOutput(*peer, out, "published Lab Twice\n", false, 20000), out.constData());

    auto browse = backend_->prepareBrowse(mdns::serviceType());
    QStringList found, lost;
    connect(browse.get(), &DnssdBrowse::serviceFound, this, [&](const DnssdService &s) { found << s.name; });
    connect(browse.get(), &DnssdBrowse::serviceLost, this, [&](const DnssdService &s) { lost << s.name; });
    browse->start();
    QVERIFY(test::waitUntil([&] { return found.contains(QStringLiteral("Lab Twice")); }, 15000));
    // Seen on both links, reported once.
    test::waitUntil([] { return false; }, 1500);
    // The wait above has a condition that is never true, so it lets the full 1.5 s pass, time for
    // a second report from the other link to arrive.
    QCOMPARE(found.count(QStringLiteral("Lab Twice")), 1);

    // Takes away one of two links. The fixed 2 s that follow give a wrong loss report time to show
    // up; the name is still reachable over the first link.
    QVERIFY(lab_->setLinkA(Lab::secondA, false));
    test::waitUntil([] { return false; }, 2000);
    QVERIFY(!lost.contains(QStringLiteral("Lab Twice")));

    QVERIFY(lab_->setLinkA(lab_->firstLinkA(), false));
    // Kept in a variable because a failing QVERIFY returns at once, and both links have to come up
    // again first: the lab is shared.
    const bool gone = test::waitUntil([&] { return lost.contains(QStringLiteral("Lab Twice")); }, 10000);
    lab_->setLinkA(lab_->firstLinkA(), true);
    lab_->setLinkA(Lab::secondA, true);
    QVERIFY(gone);
    QCOMPARE(found.count(QStringLiteral("Lab Twice")), 1);
    lab_->stop(peer);
}

void TestDnssdLive::cleanupTestCase()
{
    // The backend goes while the daemon it talks to still runs. Both pointers are null if the lab
    // was never built, and reset() then does nothing.
    backend_.reset();
    lab_.reset();
}

int main(int argc, char **argv)
{
    // Decided before any application object exists, since runHelper() creates its own and a
    // process may hold only one.
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == helperFlag)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestDnssdLive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dnssd_live.moc"
