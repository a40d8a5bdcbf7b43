#include "core/startup/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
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
    // allowed favourite there. Reading by others, or writing by a group that is the owner's alone,
    // is no reason to refuse; the program's own folder, when too open, it makes private itself.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("where"); // "folder", "parent" or "link"
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("owner");  // "self", "per-user group", "shared group", "another user"
        QTest::addColumn<QString>("reason"); // empty: taken
        QTest::addColumn<int>("modeAfter");  // of the folder, once taken
        const QString self = QStringLiteral("self");
        const QString perUser = QStringLiteral("per-user group");
        const QString shared = QStringLiteral("shared group");
        const QString other = QStringLiteral("another user");
        const QString writable = QStringLiteral(", a folder above it, can be written by others (mode %1)");
        const QString folder = QStringLiteral("folder");
        const QString parent = QStringLiteral("parent");
        QTest::newRow("own, 0700") << folder << 0700 << self << QString() << 0700;
        QTest::newRow("own, 0755") << folder << 0755 << self << QString() << 0755;
        QTest::newRow("own, 0775, per-user group") << folder << 0775 << perUser << QString() << 0700;
        QTest::newRow("own, 0775, shared group") << folder << 0775 << shared << QString() << 0700;
        QTest::newRow("own, 0777") << folder << 0777 << self << QString() << 0700;
        QTest::newRow("own, 0777, another user's file in it")
            << folder << 0777 << QStringLiteral("planted") << QStringLiteral("which belongs to another user") << 0700;
        QTest::newRow("another user's folder")
            << folder << 0700 << other << QStringLiteral("belongs to another user") << 0700;
        QTest::newRow("above, 0700") << parent << 0700 << self << QString() << 0700;
        QTest::newRow("above, 0755") << parent << 0755 << self << QString() << 0700;
        QTest::newRow("above, 0775, per-user group") << parent << 0775 << perUser << QString() << 0700;
        QTest::newRow("above, 0775, shared group")
            << parent << 0775 << shared << writable.arg(QStringLiteral("0775")) << 0700;
        QTest::newRow("above, 0777") << parent << 0777 << self << writable.arg(QStringLiteral("0777")) << 0700;
        QTest::newRow("above, 1777") << parent << 01777 << self << QString() << 0700;
        QTest::newRow("above, 1777, shared group") << parent << 01777 << shared << QString() << 0700;
        QTest::newRow("another user's folder above")
            << parent << 0755 << other << QStringLiteral(", a folder above it, belongs to another user") << 0700;
        QTest::newRow("another user's link to it")
            << QStringLiteral("link") << 0700 << other << QStringLiteral("belongs to another user") << 0700;
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(QString, where);
        QFETCH(int, mode);
        QFETCH(QString, owner);
        QFETCH(QString, reason);
        QFETCH(int, modeAfter);
        if (owner != QLatin1String("self") && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user or group");
        const QString parent = dir_.filePath(QUuid::createUuid().toString(QUuid::Id128));
        QString folder = parent + QStringLiteral("/Velvane");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const QByteArray changed = QFile::encodeName(where == QLatin1String("parent") ? parent : folder);
        // Root's own group has no other member; nogroup is the primary group of nobody.
        if (owner == QLatin1String("per-user group"))
            QCOMPARE(::chown(changed.constData(), ::getuid(), 0), 0);
        else if (owner == QLatin1String("shared group"))
            QCOMPARE(::chown(changed.constData(), ::getuid(), nobody), 0);
        else if (owner == QLatin1String("another user") && where != QLatin1String("link"))
            QCOMPARE(::chown(changed.constData(), nobody, nobody), 0);
        if (owner == QLatin1String("planted")) {
            const QByteArray file = QFile::encodeName(folder + QStringLiteral("/preferences.json"));
            QFile f(QFile::decodeName(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chown(file.constData(), nobody, nobody), 0);
        }
        QCOMPARE(::chmod(changed.constData(), mode_t(mode)), 0);
        if (where == QLatin1String("link")) {
            const QString link = parent + QStringLiteral("/link");
            QVERIFY(QFile::link(folder, link));
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), nobody, nobody), 0);
            folder = link;
        }
        InstanceLock lock;
        const QString path = folder + QStringLiteral("/instance.lock");
        if (reason.isEmpty()) {
            QVERIFY(lock.acquire(path));
            QCOMPARE(modeOf(folder), mode_t(modeAfter));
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

    // The folders between the configuration folder and the configuration home are the program's
    // own too: left group-writable by an earlier tool, they are made private, while the home
    // itself, a shared folder of the user's, is left as it is.
    void ownFoldersUpToTheConfigHomeAreMadePrivate()
    {
        const QString home = dir_.filePath(QStringLiteral("home-") + QUuid::createUuid().toString(QUuid::Id128));
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("XDG_CONFIG_HOME", before);
            else
                qunsetenv("XDG_CONFIG_HOME");
        });
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), home);
        const QString org = home + QStringLiteral("/Org-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString folder = org + QStringLiteral("/App");
        QVERIFY(QDir().mkpath(folder));
        for (const QString &f : {home, org, folder})
            QCOMPARE(::chmod(QFile::encodeName(f).constData(), 0775), 0);
        InstanceLock lock;
        QVERIFY(lock.acquire(folder + QStringLiteral("/instance.lock")));
        QCOMPARE(modeOf(org), mode_t(0700));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(home), mode_t(0775));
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
