#include "net/http/admission_policy.h"
#include "support/fake_time.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <map>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_admission_policy {

class TestAdmissionPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void places_data();
    void places();
};

// Who gives way on a full server, scripted on the fake clock. `X+` is a newcomer from address X
// (10.0.0.1 for A on), taking a place with none closed for it; `X+>Y2` takes one and Y2 is closed
// for it; `X+!` finds none. Places are named X1, X2, ... in turn. `X1:stage` moves X1 to a stage
// (hs, enc, run, idle, refused, leaving), `X1:req=N` says N bytes of its request arrived, `X1~`
// marks it mid-exchange, `X1-` closes it, `X#` is a checked success from X; `+ms` lets time pass.
// P and Q are paired devices' addresses.
void TestAdmissionPolicy::places_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("script");
    QTest::newRow("silent, kept alive, dragging, not asking, handshake")
        << QStringLiteral("connections=5")
        << QStringLiteral("A+ A1:hs B+ B1:enc C+ C1:req=3000 +1100 D+ D1:idle E+ M+>E1 M1:hs N+>D1 N1:hs O+>C1 "
                          "O1:hs R+>B1 R1:hs S+>A1");
    QTest::newRow("a request too slow goes before one kept alive")
        << QStringLiteral("connections=2") << QStringLiteral("A+ A1:idle B+ B1:req=500 +1000 N+>B1");
    QTest::newRow("a request too slow goes before a newcomer not heard yet")
        << QStringLiteral("connections=2") << QStringLiteral("B+ B1:req=100 +1000 A+ N+>B1");
    QTest::newRow("a fresh request stays; past its grace the slowest goes first")
        << QStringLiteral("connections=2")
        << QStringLiteral("A+ A1:req=3000 B+ B1:req=3000 N+! +999 N+! +1 A1:req=500 N+>B1 N1:hs M+>A1");
    QTest::newRow("a handler running and a last reply leaving never go")
        << QStringLiteral("connections=2") << QStringLiteral("A+ A1:run B+ B1:leaving N+! B1- N+");
    QTest::newRow("mid-exchange stays") << QStringLiteral("connections=2")
                                        << QStringLiteral("A+ A1:idle A1~ B+ B1:enc N+>B1");
    // The address holding more than a newcomer's share gives a place up, fresh requests or not,
    // until both hold as many; the newcomer's own never count.
    QTest::newRow("max-min shares") << QStringLiteral(
        "connections=4") << QStringLiteral("F+ F1:req=10 F+ F2:req=10 F+ F3:req=10 G+ G1:req=10 G+>F1 G2:req=10 G+!");
    QTest::newRow("idle first, before max-min")
        << QStringLiteral("connections=3") << QStringLiteral("F+ F1:req=10 F+ F2:req=10 A+ A1:idle N+>A1 N1:run M+>F1");
    QTest::newRow("the most places' address first among alike")
        << QStringLiteral("connections=3") << QStringLiteral("A+ A1:idle F+ F1:idle F+ F2:idle N+>F1");
    // A stranger takes neither a kept place nor a paired device's; a paired device takes both.
    QTest::newRow("kept places") << QStringLiteral("connections=2 kept=1")
                                 << QStringLiteral(
                                        "S+ S1:run T+ T1:idle U+>T1 U1:run V+! P+ P1:idle W+! Q+>P1 Q1:run P+!");
    QTest::newRow("a checked success earns a kept place")
        << QStringLiteral("connections=1 kept=1") << QStringLiteral("S+ S1:run V+! V# V+");
    QTest::newRow("cap per address") << QStringLiteral("perAddress=2") << QStringLiteral("A+ A+ A+! A1- A+");
}

void TestAdmissionPolicy::places()
{
    QFETCH(QString, limits);
    QFETCH(QString, script);
    HttpsServerLimits l;
    for (const QString &item : limits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const int value = item.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("connections"))
            l.maxConnections = value;
        else if (key == QLatin1String("kept"))
            l.pairedPlaces = value;
        else if (key == QLatin1String("perAddress"))
            l.maxConnectionsPerAddress = value;
        else
            QFAIL(qPrintable(item));
    }
    test::FakeClock clock;
    AdmissionPolicy policy(l, clock);
    const auto addressOf = [](QChar a) { return QHostAddress(QStringLiteral("10.0.0.%1").arg(1 + a.unicode() - 'A')); };
    policy.setPaired([&](const QHostAddress &a) { return a == addressOf(u'P') || a == addressOf(u'Q'); });
    QSet<AdmissionPolicy::Id> mid;
    const auto midExchange = [&](AdmissionPolicy::Id id) { return mid.contains(id); };
    std::map<QString, AdmissionPolicy::Id> ids;
    std::map<AdmissionPolicy::Id, QString> names;
    std::map<QChar, int> opened;
    AdmissionPolicy::Id next = 0;
    const std::map<QString, AdmissionPolicy::Stage> stages{
        {QStringLiteral("hs"), AdmissionPolicy::Stage::handshake},
        {QStringLiteral("enc"), AdmissionPolicy::Stage::encrypted},
        {QStringLiteral("run"), AdmissionPolicy::Stage::handling},
        {QStringLiteral("idle"), AdmissionPolicy::Stage::idle},
        {QStringLiteral("refused"), AdmissionPolicy::Stage::refused},
        {QStringLiteral("leaving"), AdmissionPolicy::Stage::leaving},
    };
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QByteArray what = step.toLatin1();
        if (step.startsWith(QLatin1Char('+'))) {
            clock.advance(Millis(step.mid(1).toInt()));
            continue;
        }
        const QChar a = step.front();
        if (step.at(1) == QLatin1Char('#')) {
            policy.peerVerified(addressOf(a));
            continue;
        }
        if (step.at(1) == QLatin1Char('+')) {
            const std::optional<AdmissionPolicy::Room> room = policy.room(addressOf(a), midExchange);
            if (step.endsWith(QLatin1Char('!'))) {
                QVERIFY2(!room, what);
                continue;
            }
            QVERIFY2(room, what);
            const QString victim = step.section(QLatin1Char('>'), 1);
            QVERIFY2(room->victim ? names[*room->victim] == victim : victim.isEmpty(),
                     what + " closed " + (room->victim ? names[*room->victim].toLatin1() : QByteArray("none")));
            if (room->victim)
                policy.evicted(*room->victim);
            const QString name = a + QString::number(++opened[a]);
            ids[name] = ++next;
            names[next] = name;
            policy.opened(next, addressOf(a));
            continue;
        }
        const qsizetype at = step.indexOf(QRegularExpression(QStringLiteral("[:~-]")));
        QVERIFY2(at > 0 && ids.count(step.left(at)), what);
        const AdmissionPolicy::Id id = ids[step.left(at)];
        const QString arg = step.mid(at + 1);
        if (step.at(at) == QLatin1Char('~'))
            mid.insert(id);
        else if (step.at(at) == QLatin1Char('-'))
            policy.closed(id);
        else if (arg.startsWith(QLatin1String("req=")))
            policy.requestBytes(id, arg.mid(4).toLongLong());
        else if (stages.count(arg))
            policy.stage(id, stages.at(arg));
        else
            QFAIL(what);
    }
}

QTEST_GUILESS_MAIN(TestAdmissionPolicy)
} // namespace tst_admission_policy

#include "tst_admission_policy.moc"
