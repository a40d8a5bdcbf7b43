// A peer on another network, as it sees our server: a whole instance in one private namespace,
// probed from a second one through our own HTTPS client and through a bare TLS connection that
// keeps its connection longer than our client would. Reply bytes, kept-alive connections reused
// after 12 s and 18 s, and bodies over the limit; proxies set in the environment are not used.
// Root only; the namespaces are deleted at the end.
#include "core/models/favorite_device.h"
#include "core/models/register_dto.h"
#include "net/http/http_message.h"
#include "net/http/https_client.h"
#include "app/network_wiring.h"
#include "support/netns.h"
#include "support/run_task.h"
#include "support/tls_peers.h"
#include "support/wired_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace vv;
using namespace std::chrono_literals;
using test::NetnsPair;
using test::sayLine;

namespace {

const QString helperFlag = QStringLiteral("--helper");
// The key the server gave the prober, and another that it never gave anyone.
const QString proberKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString unknownKey = QStringLiteral("ffffffffffffffffffffffffffffffff");
constexpr quint16 serverPort = 41285;
// Connections that reached the proxies the environment names.
int proxied = 0;

// ---- the server: a whole instance in namespace B, the prober one of its favourites ----

int runServer(QCoreApplication &app, const QString &proberFingerprint, const QString &proberAddress)
{
    const FavoriteDevice prober{.id = proberKey,
                                .fingerprint = proberFingerprint,
                                .ip = proberAddress,
                                .port = serverPort,
                                .alias = QStringLiteral("Prober"),
                                .deviceType = DeviceType::linux,
                                .pairId = QStringLiteral("fedcba9876543210fedcba9876543210")};
    const PrefMap extra{{prefkey::port, qint64(serverPort)},
                        {prefkey::multicastScan, false},
                        {prefkey::mdnsScan, false},
                        {prefkey::fullNetScan, false},
                        {prefkey::devices, QStringList{prober.toJson()}}};
    NetworkWiring wiring;
    wiring.useSystemDnssd = false;
    test::WiredInstance instance(test::instancePrefs(0, QStringLiteral("Target"), extra), wiring);
    instance.channel.setTrue(QString(native::cancelKeepAwake));
    if (!test::runTask(instance.container.read(serverProvider).startFromSettings()))
        return 3;
    sayLine(QStringLiteral("READY ") + instance.fingerprint());
    // Ends when the test closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char b;
        if (::read(STDIN_FILENO, &b, 1) <= 0)
            QCoreApplication::quit();
    });
    const int rc = app.exec();
    test::runTask(stopNetworkServices(instance.container));
    return rc;
}

// ---- the prober in namespace A ----

// Local ports of our established TCP connections to host:port, from this namespace's table.
QStringList establishedPorts(const QHostAddress &host, quint16 port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable")};
    // The table prints the address as the bytes in network order read as a native number.
    const QString remote = QStringLiteral("%1:%2")
                               .arg(qbswap(host.toIPv4Address()), 8, 16, QLatin1Char('0'))
                               .arg(port, 4, 16, QLatin1Char('0'))
                               .toUpper();
    QStringList ports;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && QString::fromLatin1(fields[2]) == remote && fields[3] == "01")
            ports << QString::number(fields[1].split(':').value(1).toUInt(nullptr, 16));
    }
    ports.sort();
    return ports;
}

void sayReply(const QString &name, const HttpResult &result)
{
    if (const auto *reply = std::get_if<HttpReply>(&result))
        sayLine(QStringLiteral("REPLY %1 %2 %3")
                    .arg(name)
                    .arg(reply->status)
                    .arg(QString::fromLatin1(reply->rawBody.toBase64())));
    else
        sayLine(QStringLiteral("REPLY %1 0 %2")
                    .arg(name, QString::fromLatin1(std::get<HttpFailure>(result).message.toUtf8().toBase64())));
}

// A peer that keeps its own connection: one TLS connection, requests written by hand.
class BareConnection {
public:
    BareConnection(const QString &host, quint16 port)
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        const TlsIdentity id = test::tlsIdentity(1);
        c.setLocalCertificate(id.certificate);
        c.setPrivateKey(id.privateKey);
        socket_.setSslConfiguration(c);
        socket_.connectToHostEncrypted(host, port);
        socket_.waitForEncrypted(5000);
    }

    HttpResult get(const QByteArray &target)
    {
        socket_.write("GET " + target + " HTTP/1.1\r\nhost: x\r\nconnection: keep-alive\r\n\r\n");
        HttpMessageParser parser(HttpMessageParser::Kind::Response, HttpMessageParser::Limits{});
        QElapsedTimer t;
        t.start();
        while (parser.state() == HttpMessageParser::State::Reading && t.elapsed() < 5000) {
            if (socket_.state() != QAbstractSocket::ConnectedState)
                return HttpFailure{HttpFailureKind::ConnectionError, QStringLiteral("closed")};
            socket_.waitForReadyRead(100);
            const QByteArray chunk = socket_.readAll();
            if (!chunk.isEmpty())
                parser.feed(chunk);
        }
        if (parser.state() != HttpMessageParser::State::Complete)
            return HttpFailure{HttpFailureKind::ReceiveTimeout, QStringLiteral("no reply")};
        HttpMessageParser::Message m = parser.takeMessage();
        HttpReply reply;
        reply.status = m.status;
        reply.rawBody = std::move(m.body);
        return reply;
    }

private:
    QSslSocket socket_;
};

void waitUntilElapsed(const QElapsedTimer &since, qint64 ms)
{
    while (since.elapsed() < ms)
        QTest::qWait(int(std::min<qint64>(100, ms - since.elapsed())));
}

int runProber()
{
    sayLine(QStringLiteral("ME ") + test::storedIdentity(1).certificateHash);
    std::string go;
    if (!std::getline(std::cin, go))
        return 3;
    const QStringList words = QString::fromStdString(go).split(QLatin1Char(' '));
    const QString host = words.value(1);
    const QString pin = words.value(2);
    const QHostAddress hostAddress(host);
    const QString base = QStringLiteral("https://%1:%2/ostrel/remote/").arg(host).arg(serverPort);
    auto request = [&](QByteArray method, const QString &path, QByteArray body = {}) {
        HttpClientRequest r;
        r.method = std::move(method);
        r.url = QUrl(base + path);
        r.body = std::move(body);
        if (!r.body.isEmpty())
            r.headers.set("content-type", "application/json");
        r.expectedFingerprint = pin;
        return r;
    };
    const QString status = QStringLiteral("keep-awake?pairId=") + proberKey;
    auto ports = [&](const QString &name) {
        sayLine(
            QStringLiteral("PORTS %1 %2").arg(name, establishedPorts(hostAddress, serverPort).join(QLatin1Char(','))));
    };

    // Two clients as the program has them, and a peer that keeps its connection beyond 15 s.
    const HttpsClient first(test::tlsIdentity(1), nullptr);
    const HttpsClient second(test::tlsIdentity(1), nullptr);
    const PowerActionDto stop{
        .pairId = proberKey, .action = PowerAction::keepAwakeStop, .ts = QDateTime::currentMSecsSinceEpoch()};
    sayReply(QStringLiteral("stop"), test::runTask(first.send(request("POST", QStringLiteral("power/keep-awake-stop"),
                                                                      stop.toJson().toUtf8()))));
    QElapsedTimer firstIdle;
    firstIdle.start();
    sayReply(QStringLiteral("unknown-key"),
             test::runTask(first.send(request("GET", QStringLiteral("keep-awake?pairId=") + unknownKey))));
    ports(QStringLiteral("first"));
    sayReply(QStringLiteral("status"), test::runTask(second.send(request("GET", status))));
    QElapsedTimer secondIdle;
    secondIdle.start();
    ports(QStringLiteral("second"));
    BareConnection bare(host, serverPort);
    const QByteArray bareTarget = "/ostrel/remote/" + status.toUtf8();
    sayReply(QStringLiteral("bare"), bare.get(bareTarget));
    QElapsedTimer bareIdle;
    bareIdle.start();
    ports(QStringLiteral("bare"));

    // Over the limit, each on a connection of its own (the server closes it after the reply).
    const QByteArray huge(70'000, ' ');
    for (const auto &[name, path] : {std::pair{QStringLiteral("pair-too-large"), QStringLiteral("pair")},
                                     std::pair{QStringLiteral("hello-too-large"), QStringLiteral("hello")},
                                     std::pair{QStringLiteral("power-too-large"), QStringLiteral("power/lock")}}) {
        const HttpsClient once(test::tlsIdentity(1), nullptr);
        sayReply(name, test::runTask(once.send(request("POST", path, "{}" + huge))));
    }

    waitUntilElapsed(firstIdle, 12'000);
    ports(QStringLiteral("before-12s"));
    sayReply(QStringLiteral("first-12s"), test::runTask(first.send(request("GET", status))));
    ports(QStringLiteral("12s"));
    waitUntilElapsed(secondIdle, 18'000);
    sayReply(QStringLiteral("second-18s"), test::runTask(second.send(request("GET", status))));
    waitUntilElapsed(bareIdle, 18'000);
    sayReply(QStringLiteral("bare-18s"), bare.get(bareTarget));
    ports(QStringLiteral("18s"));
    sayLine(QStringLiteral("PROXIED %1").arg(proxied));
    sayLine(QStringLiteral("DONE"));
    return 0;
}

int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::alarm(60); // never outlives a forgotten run
    // Proxies as a desktop session may set them, all at a listener of our own that answers nothing.
    QTcpServer proxy;
    proxy.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&proxy, &QTcpServer::newConnection, &proxy, [] { ++proxied; });
    const QByteArray proxyAt = "127.0.0.1:" + QByteArray::number(proxy.serverPort());
    qputenv("http_proxy", "http://" + proxyAt);
    qputenv("https_proxy", "http://" + proxyAt);
    qputenv("all_proxy", "socks5://" + proxyAt);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("serve") && argc >= 5)
        return runServer(app, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (mode == QLatin1String("probe"))
        return runProber();
    return 4;
}

// Waits for a line starting with prefix on the process's output; returns the line.
QString awaitLine(QProcess &p, const QString &prefix, QStringList *seen, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        while (p.canReadLine()) {
            const QString line = QString::fromUtf8(p.readLine()).trimmed();
            seen->append(line);
            if (line.startsWith(prefix))
                return line;
        }
        if (t.elapsed() > timeoutMs || p.state() == QProcess::NotRunning)
            return {};
        p.waitForReadyRead(100);
    }
}

struct Seen {
    int status = -1;
    QByteArray body;
};

} // namespace

class TestWireNetns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void probedFromAnotherNetwork();

private:
    std::unique_ptr<NetnsPair> lab_;
};

void TestWireNetns::initTestCase()
{
    test::NetnsStart start =
        test::startNetnsPair(QStringLiteral("vvwire"), 23, QStringLiteral("probe across namespaces"));
    if (!start.skip.isEmpty())
        QSKIP(qPrintable(start.skip));
    QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
    lab_ = std::move(start.lab);
}

void TestWireNetns::cleanupTestCase() { lab_.reset(); }

void TestWireNetns::probedFromAnotherNetwork()
{
    test::ScopedHelpers helpers(*lab_);
    QStringList proberLines, serverLines;
    QProcess &prober = helpers.start(NetnsPair::A, {helperFlag, QStringLiteral("probe")});
    const QString proberFingerprint =
        awaitLine(prober, QStringLiteral("ME "), &proberLines, 10'000).section(QLatin1Char(' '), 1);
    QVERIFY2(!proberFingerprint.isEmpty(), prober.readAllStandardError().constData());
    QProcess &server = helpers.start(
        NetnsPair::B, {helperFlag, QStringLiteral("serve"), proberFingerprint, lab_->address(NetnsPair::A)});
    const QString ready = awaitLine(server, QStringLiteral("READY "), &serverLines, 10'000);
    QVERIFY2(!ready.isEmpty(), server.readAllStandardError().constData());
    prober.write(
        QStringLiteral("GO %1 %2\n").arg(lab_->address(NetnsPair::B), ready.section(QLatin1Char(' '), 1)).toUtf8());
    QVERIFY2(!awaitLine(prober, QStringLiteral("DONE"), &proberLines, 40'000).isEmpty(),
             qPrintable(proberLines.join(QLatin1Char('\n')) + QString::fromLocal8Bit(prober.readAllStandardError())));

    QHash<QString, Seen> replies;
    QHash<QString, QStringList> ports;
    QStringList proxiedLines;
    for (const QString &line : std::as_const(proberLines)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.value(0) == QLatin1String("PROXIED"))
            proxiedLines << f.value(1);
        else if (f.value(0) == QLatin1String("REPLY"))
            replies.insert(f.value(1), Seen{f.value(2).toInt(), QByteArray::fromBase64(f.value(3).toLatin1())});
        else if (f.value(0) == QLatin1String("PORTS"))
            ports.insert(f.value(1), f.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts));
    }
    const auto expectReply = [&](const QString &name, int status, const QByteArray &body) {
        const Seen seen = replies.value(name);
        QVERIFY2(seen.status == status,
                 qPrintable(QStringLiteral("%1: %2 %3").arg(name).arg(seen.status).arg(QString::fromUtf8(seen.body))));
        QCOMPARE(seen.body, body);
    };

    QCOMPARE(proxiedLines, QStringList{QStringLiteral("0")});
    // Each reply as bytes: the fields in the order the protocol gives them.
    const QByteArray idle = R"({"active":false,"endsAt":null})";
    const QByteArray tooLarge = R"({"message":"Request body too large"})";
    expectReply(QStringLiteral("stop"), 409, R"({"message":"Invalid keep-awake state","code":"invalid-state"})");
    expectReply(QStringLiteral("unknown-key"), 401, R"({"message":"Unpaired devices"})");
    expectReply(QStringLiteral("status"), 200, idle);
    expectReply(QStringLiteral("bare"), 200, idle);
    expectReply(QStringLiteral("pair-too-large"), 413, tooLarge);
    expectReply(QStringLiteral("hello-too-large"), 413, tooLarge);
    expectReply(QStringLiteral("power-too-large"), 413, tooLarge);
    expectReply(QStringLiteral("first-12s"), 200, idle);
    expectReply(QStringLiteral("second-18s"), 200, idle);
    expectReply(QStringLiteral("bare-18s"), 200, idle);

    // One connection per client: the first client's second request rode its first connection.
    const QStringList first = ports.value(QStringLiteral("first"));
    QCOMPARE(first.size(), 1);
    QStringList second = ports.value(QStringLiteral("second"));
    second.removeAll(first.first());
    QCOMPARE(second.size(), 1);
    QStringList bare = ports.value(QStringLiteral("bare"));
    bare.removeAll(first.first());
    bare.removeAll(second.first());
    QCOMPARE(bare.size(), 1);
    const QStringList all = ports.value(QStringLiteral("bare"));
    // After 12 s idle the first client reuses its connection: no new one.
    QCOMPARE(ports.value(QStringLiteral("before-12s")), all);
    QCOMPARE(ports.value(QStringLiteral("12s")), all);
    // After 18 s the second client had closed its own (15 s) and opened a new one; the server had
    // kept the bare connection (20 s), which answered on it.
    const QStringList late = ports.value(QStringLiteral("18s"));
    QVERIFY2(late.contains(first.first()) && late.contains(bare.first()) && !late.contains(second.first()),
             qPrintable(late.join(QLatin1Char(','))));
    QCOMPARE(late.size(), 3);
    server.closeWriteChannel();
    QVERIFY(server.waitForFinished(5000));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--helper") == 0)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestWireNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wire_netns.moc"
