#include "core/startup/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vv;

namespace {
const char *helperVariable = "VV_INSTANCE_LOCK_HELPER";
constexpr uid_t nobody = 65534;

// Run as a child: takes the lock at that path, prints the outcome ("first", "second" or
// "refused: <why>"), holds it for a while.
int runHelper(int argc, char **argv, const QString &path)
{
    QCoreApplication app(argc, argv);
    InstanceLock lock;
    bool first = false;
    try {
        first = lock.acquire(path);
    } catch (const std::exception &e) {
        std::printf("refused: %s\n", e.what());
        return 0;
    }
    std::printf("%s\n", first ? "first" : "second");
    std::fflush(stdout);
    if (!first)
        return 0;
    QTimer::singleShot(800, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}
} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString uniquePath() const
    {
        return dir_.filePath(QStringLiteral("config-") + QUuid::createUuid().toString(QUuid::Id128)
                             + QStringLiteral("/instance.lock"));
    }

    QProcess *helper(const QString &path)
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(helperVariable), path);
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {});
        return p;
    }

private Q_SLOTS:
    void secondHolderIsRefused()
    {
        const QString path = uniquePath();
        InstanceLock a, b;
        QVERIFY(a.acquire(path));
        QVERIFY(a.acquire(path)); // holding it already
        QVERIFY(!b.acquire(path));
        a.release();
        QVERIFY(b.acquire(path));
    }

    void pathsDifferPerInstallation()
    {
        QCOMPARE(InstanceLock::pathFor(QStringLiteral("/home/a/.config/Velvane")),
                 QStringLiteral("/home/a/.config/Velvane/instance.lock"));
        QCOMPARE(InstanceLock::pathFor(QStringLiteral("/home/a/.config/Velvane/")),
                 InstanceLock::pathFor(QStringLiteral("/home/a/.config/Velvane")));
        QVERIFY(InstanceLock::pathFor(QStringLiteral("/home/a/.config/Velvane"))
                != InstanceLock::pathFor(QStringLiteral("/tmp/other/Velvane")));
    }

    // A first start makes the folder for this user only, and the lock file with it.
    void folderIsMadeOwnerOnly()
    {
        const QString path = uniquePath();
        InstanceLock lock;
        QVERIFY(lock.acquire(path));
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    // A link planted at the lock's place, or a file of another user's, is not taken as the lock.
    void foreignLockFileIsRefused_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link") << QStringLiteral("link");
        QTest::newRow("another user's file") << QStringLiteral("file");
    }
    void foreignLockFileIsRefused()
    {
        QFETCH(QString, planted);
        const QString path = uniquePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(dir_.filePath(QStringLiteral("elsewhere")), path));
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root to give a file to another user");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        }
        InstanceLock lock;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, lock.acquire(path));
        QVERIFY(!lock.held());
    }

    // A configuration folder another account can change is not used: it could plant a fully
    // allowed favourite there. Reading by others is no reason to refuse.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason"); // empty: taken
        QTest::newRow("own, 0755") << QStringLiteral("mode 755") << QString();
        QTest::newRow("writable by others")
            << QStringLiteral("mode 777") << QStringLiteral("can be written by others (mode 0777)");
        QTest::newRow("writable by the group")
            << QStringLiteral("mode 775") << QStringLiteral("can be written by others (mode 0775)");
        QTest::newRow("folder above writable by others")
            << QStringLiteral("parent 777")
            << QStringLiteral(", a folder above it, can be written by others (mode 0777)");
        QTest::newRow("folder above sticky") << QStringLiteral("parent 1777") << QString();
        QTest::newRow("another user's folder") << QStringLiteral("owner") << QStringLiteral("belongs to another user");
        QTest::newRow("another user's folder above")
            << QStringLiteral("parent owner") << QStringLiteral(", a folder above it, belongs to another user");
        QTest::newRow("another user's link to it")
            << QStringLiteral("link owner") << QStringLiteral("belongs to another user");
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        const QString parent = dir_.filePath(QUuid::createUuid().toString(QUuid::Id128));
        QString folder = parent + QStringLiteral("/Velvane");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const QStringList words = setup.split(QLatin1Char(' '));
        const bool needsRoot = setup.contains(QLatin1String("owner"));
        if (needsRoot && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        if (words.first() == QLatin1String("mode"))
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(words.last().toInt(nullptr, 8))), 0);
        else if (setup == QLatin1String("parent owner"))
            QCOMPARE(::chown(QFile::encodeName(parent).constData(), nobody, nobody), 0);
        else if (words.first() == QLatin1String("parent"))
            QCOMPARE(::chmod(QFile::encodeName(parent).constData(), mode_t(words.last().toInt(nullptr, 8))), 0);
        else if (setup == QLatin1String("owner"))
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);
        if (setup == QLatin1String("link owner")) {
            const QString link = parent + QStringLiteral("/link");
            QVERIFY(QFile::link(folder, link));
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), nobody, nobody), 0);
            folder = link;
        }
        InstanceLock lock;
        const QString path = folder + QStringLiteral("/instance.lock");
        if (reason.isEmpty()) {
            QVERIFY(lock.acquire(path));
            return;
        }
        try {
            lock.acquire(path);
            QFAIL("the folder was taken");
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.startsWith(QStringLiteral("The configuration folder %1 is not safe to use: ").arg(folder))
                         && text.contains(reason),
                     qPrintable(text));
        }
        QVERIFY(!lock.held());
        QVERIFY(!QFile::exists(path));
    }

    // Another local account cannot take this user's lock first and so keep the program from
    // starting: the folder the lock lives in is this user's alone.
    void anotherUserCannotTakeTheLock()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        // Only the config folder may stand in the way, not the test's temporary one.
        QVERIFY(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                       | QFileDevice::ExeOther));
        const QString path = uniquePath();
        {
            InstanceLock first;
            QVERIFY(first.acquire(path)); // a first start made the folder
        }
        // The other account's attempt runs in the forked child, with nothing but system calls.
        const QByteArray file = QFile::encodeName(path);
        QProcess other;
        other.setChildProcessModifier([file] {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(3);
            const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        });
        other.start(QStringLiteral("/bin/true"), {});
        QVERIFY(other.waitForFinished(10'000));
        QCOMPARE(other.exitCode(), 1); // 0: the other account holds the lock
        InstanceLock mine;
        QVERIFY(mine.acquire(path));
    }

    void twoStartsAtOnceExactlyOneRuns()
    {
        const QString path = uniquePath();
        QList<QProcess *> children{helper(path), helper(path)};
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
        QVERIFY(after.acquire(path));
    }

    void lockOfAKilledHolderIsFree()
    {
        const QString path = uniquePath();
        QProcess *holder = helper(path);
        QVERIFY(holder->waitForReadyRead(10'000));
        QCOMPARE(holder->readAllStandardOutput().trimmed(), QByteArray("first"));
        InstanceLock probe;
        QVERIFY(!probe.acquire(path));
        holder->kill();
        QVERIFY(holder->waitForFinished(10'000));
        QVERIFY(probe.acquire(path));
    }
};

int main(int argc, char **argv)
{
    const QByteArray helperPath = qgetenv(helperVariable);
    if (!helperPath.isEmpty())
        return runHelper(argc, argv, QString::fromUtf8(helperPath));
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_lock.moc"
