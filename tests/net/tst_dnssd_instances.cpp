// Two whole instances find each other through DNS-SD: each runs as a helper process (this
// executable) in a network namespace of its own, with its own avahi-daemon on its own bus, wired
// as the program wires it (real HTTPS server, DNS-SD through the system daemon, the nearby-device
// list). Nothing else discovers here (multicast and scans are never started), so a listed peer
// came through DNS-SD and a pinned hello.
#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/mdns/mdns_control.h"
#include "support/netns.h"
#include "support/run_task.h"
#include "support/tls_peers.h"
#include "support/wired_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <unistd.h>

using namespace vv;
using test::NetnsPair;
using test::sayLine;

namespace {

const QString instanceFlag = QStringLiteral("--instance");

// The service start as the program runs it, without the discovery restart and the scans: the
// server start brings DNS-SD up.
QCoro::Task<void> serve(ProviderContainer *c)
{
    try {
        c->read(networkStateProvider).refresh();
        const auto running = co_await c->read(serverProvider).startFromSettings();
        sayLine(running ? QStringLiteral("SERVING %1").arg(running->port) : QStringLiteral("FAILED already running"));
    } catch (...) {
        sayLine(QStringLiteral("FAILED ") + log::describe(std::current_exception()));
        QCoreApplication::exit(3);
    }
}

QCoro::Task<void> shutDown(ProviderContainer *c)
{
    co_await stopNetworkServices(*c);
    QCoreApplication::quit();
}

// Each helper process makes its identities afresh, so instances that must know each other's
// fingerprint share them through the folder VV_INSTANCE_IDENTITIES: the first to need one writes it.
StoredSecurityContext sharedIdentity(int which)
{
    const QString folder = qEnvironmentVariable("VV_INSTANCE_IDENTITIES");
    if (folder.isEmpty())
        return test::storedIdentity(which);
    const QString path = QDir(folder).filePath(QStringLiteral("identity-%1.json").arg(which));
    if (QFile in(path); in.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(in.readAll()).object();
        return {o[QStringLiteral("key")].toString(), o[QStringLiteral("cert")].toString(),
                o[QStringLiteral("hash")].toString()};
    }
    const StoredSecurityContext id = test::storedIdentity(which);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("cannot write the shared identity");
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("key"), id.privateKey},
                                        {QStringLiteral("cert"), id.certificate},
                                        {QStringLiteral("hash"), id.certificateHash}})
                  .toJson());
    if (!out.commit())
        throw std::runtime_error("cannot write the shared identity");
    return id;
}

// Publishes but never browses, so the instance never finds (and greets) the others itself.
class AdvertiseOnly final : public MdnsControl {
public:
    explicit AdvertiseOnly(MdnsControl &real) : real_(real) {}
    QCoro::Task<void> startAdvertising(int port) override { return real_.startAdvertising(port); }
    QCoro::Task<void> stopAdvertising() override { return real_.stopAdvertising(); }
    QCoro::Task<void> startBrowsing() override { co_return; }
    QCoro::Task<void> stopBrowsing() override { return real_.stopBrowsing(); }

private:
    MdnsControl &real_;
};

// One instance inside its namespace: identity, bind address, device name, port, and optionally the
// identity and address of a favourite it has paired with. Runs until its standard input closes,
// printing every network log line and every change of its list. With VV_INSTANCE_ADVERTISE_ONLY
// set it publishes its service but does not browse.
int runInstance(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    const int which = args.value(0).toInt();
    const QString address = args.value(1);
    const QString name = args.value(2);
    const qint64 port = args.value(3).toLongLong();
    const StoredSecurityContext own = sharedIdentity(which);
    PrefMap prefs{
        {prefkey::key, own.privateKey}, {prefkey::cert, own.certificate}, {prefkey::fingerprint, own.certificateHash},
        {prefkey::port, port},          {prefkey::mdnsScan, true},        {prefkey::multicastScan, false},
        {prefkey::fullNetScan, false}};
    if (args.size() >= 6) {
        const FavoriteDevice favorite{.id = QStringLiteral("fav"),
                                      .fingerprint = sharedIdentity(args.value(4).toInt()).certificateHash,
                                      .ip = args.value(5),
                                      .port = port,
                                      .alias = QStringLiteral("Favourite")};
        prefs.insert(prefkey::devices, QStringList{favorite.toJson()});
    }

    NetworkWiring wiring;
    wiring.useSystemDnssd = true;
    wiring.server.bindAddress = QHostAddress(address);
    test::WiredInstance instance(test::instancePrefs(which, name, prefs), wiring);
    ProviderContainer &c = instance.container;
    if (qEnvironmentVariableIsSet("VV_INSTANCE_ADVERTISE_ONLY"))
        c.override(mdnsControllerProvider,
                   std::shared_ptr<MdnsControl>(std::make_shared<AdvertiseOnly>(c.read(mdnsControllerProvider))));
    NetworkLogNotifier &networkLog = c.read(networkLogProvider);
    NearbyDevicesNotifier &list = c.read(nearbyDevicesProvider);

    sayLine(QStringLiteral("FINGERPRINT ") + instance.fingerprint());
    qsizetype logged = 0;
    QObject::connect(&networkLog, &Notifier::changed, &app, [&] {
        const auto &entries = networkLog.state();
        for (; logged < entries.size(); ++logged)
            sayLine(QStringLiteral("LOG ") + entries[logged].log);
    });
    QObject::connect(&list, &Notifier::changed, &app, [&] {
        for (const Device &d : list.state().devices.values())
            sayLine(QStringLiteral("LISTED %1 %2 %3").arg(d.ip, QString::number(d.port), d.fingerprint));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            startDetached(shutDown(&c), loggers::server(), QStringLiteral("stop failed"));
        }
    });
    // Gives up by itself should the test runner vanish without closing the pipe.
    QTimer::singleShot(300000, &app, [] { QCoreApplication::exit(4); });
    startDetached(serve(&c), loggers::server(), QStringLiteral("start failed"));
    return app.exec();
}

// What one instance printed so far.
struct Transcript {
    QProcess *process = nullptr;
    QStringList lines;

    void read()
    {
        while (process->canReadLine())
            lines << QString::fromUtf8(process->readLine()).trimmed();
    }
    bool has(const QRegularExpression &pattern) const
    {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return pattern.match(l).hasMatch(); });
    }
    QString firstCapture(const QRegularExpression &pattern) const
    {
        for (const QString &l : lines)
            if (const auto m = pattern.match(l); m.hasMatch())
                return m.captured(1);
        return {};
    }
};

QRegularExpression exactly(const QString &text)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(text) + QLatin1Char('$'));
}

} // namespace

class TestDnssdInstances : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void instancesFindAndVerifyEachOther_data();
    void instancesFindAndVerifyEachOther();
    void cleanupTestCase();

private:
    std::unique_ptr<NetnsPair> lab_;
    std::unique_ptr<test::NamespaceAvahi> avahiA_, avahiB_;
    QList<QProcess *> instances_;

    Transcript startInstance(NetnsPair::Side side, int identity, const QString &name, qint64 port)
    {
        const auto &avahi = side == NetnsPair::A ? avahiA_ : avahiB_;
        QProcess *p = lab_->startThisProgram(
            side, {instanceFlag, QString::number(identity), lab_->address(side), name, QString::number(port)},
            avahi->environment());
        instances_.append(p);
        return Transcript{p, {}};
    }
};

void TestDnssdInstances::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root for network namespaces");
    lab_ = std::make_unique<NetnsPair>(QStringLiteral("vvdi"), 21);
    const QString error = lab_->setUp();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    avahiA_ = std::make_unique<test::NamespaceAvahi>(*lab_, NetnsPair::A, QStringLiteral("vvdi-a"),
                                                     QStringList{lab_->interfaceName(NetnsPair::A)});
    avahiB_ = std::make_unique<test::NamespaceAvahi>(*lab_, NetnsPair::B, QStringLiteral("vvdi-b"),
                                                     QStringList{lab_->interfaceName(NetnsPair::B)});
    QString started = avahiA_->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    started = avahiB_->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
}

void TestDnssdInstances::instancesFindAndVerifyEachOther_data()
{
    QTest::addColumn<QString>("nameA");
    QTest::addColumn<QString>("nameB");
    QTest::addColumn<int>("port");
    QTest::newRow("distinct names") << QStringLiteral("Desk A") << QStringLiteral("Desk B") << 41301;
    QTest::newRow("same name") << QStringLiteral("Lab Desk") << QStringLiteral("Lab Desk") << 41302;
}

void TestDnssdInstances::instancesFindAndVerifyEachOther()
{
    QFETCH(QString, nameA);
    QFETCH(QString, nameB);
    QFETCH(int, port);
    const QString ipA = lab_->address(NetnsPair::A), ipB = lab_->address(NetnsPair::B);
    const QRegularExpression advertised(
        QStringLiteral("^LOG \\[mDNS\\] Advertising \"(.*)\" on _ostrel-velvane._tcp port %1$").arg(port));
    const QRegularExpression fingerprint(QStringLiteral("^FINGERPRINT (\\S+)$"));

    // Closing standard input lets an instance withdraw its service before it goes.
    const auto stopInstances = qScopeGuard([this] {
        for (QProcess *p : std::exchange(instances_, {})) {
            p->closeWriteChannel();
            p->waitForFinished(5000);
            lab_->stop(p);
        }
    });
    // A is out there first, so a clash of names falls on B.
    Transcript a = startInstance(NetnsPair::A, 0, nameA, port);
    QVERIFY(test::waitUntil(
        [&] {
            a.read();
            return a.has(advertised);
        },
        20000));
    Transcript b = startInstance(NetnsPair::B, 1, nameB, port);
    QVERIFY(test::waitUntil(
        [&] {
            b.read();
            return b.has(fingerprint);
        },
        10000));

    // Printed whole when something fails: a failure message is cut short.
    bool passed = false;
    const auto dump = qScopeGuard([&] {
        if (!passed)
            qWarning("A:\n%s\nB:\n%s", qPrintable(a.lines.join(QLatin1Char('\n'))),
                     qPrintable(b.lines.join(QLatin1Char('\n'))));
    });
    // The test identities are made anew in every process.
    const QString fpA = a.firstCapture(fingerprint), fpB = b.firstCapture(fingerprint);
    QVERIFY(!fpA.isEmpty() && fpA != fpB);

    // Each side accepts the other's service only at an address that answered a hello with the
    // advertised fingerprint: its own probe, or the hello the other side had sent it first.
    const auto accepted = [port](const Transcript &t, const QString &service, const QString &ip) {
        return !service.isEmpty()
               && t.has(
                   QRegularExpression(QStringLiteral("^LOG \\[mDNS\\] (Verified|Using known endpoint) %1 at %2:%3$")
                                          .arg(QRegularExpression::escape(service), QRegularExpression::escape(ip))
                                          .arg(port)));
    };
    const auto lists = [port](const Transcript &t, const QString &ip, const QString &fp) {
        return t.has(exactly(QStringLiteral("LISTED %1 %2 %3").arg(ip).arg(port).arg(fp)));
    };
    QString advertisedA, advertisedB;
    QVERIFY(test::waitUntil(
        [&] {
            a.read();
            b.read();
            advertisedA = a.firstCapture(advertised);
            advertisedB = b.firstCapture(advertised);
            return lists(a, ipB, fpB) && lists(b, ipA, fpA) && accepted(a, advertisedB, ipB)
                   && accepted(b, advertisedA, ipA);
        },
        30000));
    QCOMPARE(advertisedA, nameA);
    if (nameA == nameB) {
        QVERIFY(b.has(exactly(QStringLiteral("LOG [mDNS] Advertise name already exists: ") + nameB)));
        QVERIFY2(advertisedB != nameB && advertisedB.startsWith(nameB), qPrintable(advertisedB));
    } else {
        QCOMPARE(advertisedB, nameB);
    }
    QVERIFY(a.has(QRegularExpression(QStringLiteral("^LOG \\[mDNS\\] Verified ")))
            || b.has(QRegularExpression(QStringLiteral("^LOG \\[mDNS\\] Verified "))));
    // Neither side took its own advertisement for a peer.
    const auto listsItself = [](const Transcript &t, const QString &fp) {
        return t.has(QRegularExpression(QStringLiteral("^LISTED \\S+ \\d+ ") + QRegularExpression::escape(fp)
                                        + QLatin1Char('$')));
    };
    QVERIFY(!listsItself(a, fpA));
    QVERIFY(!listsItself(b, fpB));

    for (Transcript *t : {&a, &b}) {
        t->process->closeWriteChannel();
        QVERIFY(t->process->waitForFinished(10000));
        QCOMPARE(t->process->exitCode(), 0);
    }
    passed = true;
}

void TestDnssdInstances::cleanupTestCase()
{
    avahiA_.reset();
    avahiB_.reset();
    lab_.reset();
}

int main(int argc, char **argv)
{
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == instanceFlag)
        return runInstance(argc, argv);
    QCoreApplication app(argc, argv);
    TestDnssdInstances test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dnssd_instances.moc"
