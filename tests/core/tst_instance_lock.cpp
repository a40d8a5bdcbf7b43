#include "core/startup/instance_lock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <cstdio>

using namespace vv;

namespace {
const char *helperVariable = "VV_INSTANCE_LOCK_HELPER";

// Run as a child: takes the lock by name, prints the outcome, holds it for a while.
int runHelper(int argc, char **argv, const QString &name)
{
    QCoreApplication app(argc, argv);
    InstanceLock lock;
    const bool first = lock.acquire(name);
    std::printf("%s\n", first ? "first" : "second");
    std::fflush(stdout);
    if (!first)
        return 0;
    QTimer::singleShot(800, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}

QString uniqueName() { return QStringLiteral("velvane-test-") + QUuid::createUuid().toString(QUuid::Id128); }
} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondListenerIsRefused()
    {
        const QString name = uniqueName();
        InstanceLock a, b;
        QVERIFY(a.acquire(name));
        QVERIFY(a.acquire(name)); // holding it already
        QVERIFY(!b.acquire(name));
        a.release();
        QVERIFY(b.acquire(name));
    }

    void namesDifferPerInstallation()
    {
        QCOMPARE(InstanceLock::nameFor(QStringLiteral("/home/a/.config/Velvane")),
                 InstanceLock::nameFor(QStringLiteral("/home/a/.config/Velvane/")));
        QVERIFY(InstanceLock::nameFor(QStringLiteral("/home/a/.config/Velvane"))
                != InstanceLock::nameFor(QStringLiteral("/tmp/other/Velvane")));
    }

    void twoStartsAtOnceExactlyOneRuns()
    {
        const QString name = uniqueName();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(helperVariable), name);
        QList<QProcess *> children;
        for (int i = 0; i < 2; ++i) {
            auto *p = new QProcess(this);
            p->setProcessEnvironment(env);
            children << p;
        }
        for (auto *p : children)
            p->start(QCoreApplication::applicationFilePath(), {});
        QStringList outcomes;
        for (auto *p : children) {
            QVERIFY(p->waitForFinished(10'000));
            QCOMPARE(p->exitCode(), 0);
            outcomes << QString::fromLatin1(p->readAllStandardOutput()).trimmed();
            delete p;
        }
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

        // Nothing stale is left once the holder has ended.
        InstanceLock after;
        QVERIFY(after.acquire(name));
    }

    void lockOfAKilledHolderIsFree()
    {
        const QString name = uniqueName();
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(helperVariable), name);
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(holder.waitForReadyRead(10'000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("first"));
        InstanceLock probe;
        QVERIFY(!probe.acquire(name));
        holder.kill();
        QVERIFY(holder.waitForFinished(10'000));
        QVERIFY(probe.acquire(name));
    }
};

int main(int argc, char **argv)
{
    const QByteArray helperName = qgetenv(helperVariable);
    if (!helperName.isEmpty())
        return runHelper(argc, argv, QString::fromUtf8(helperName));
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_lock.moc"
