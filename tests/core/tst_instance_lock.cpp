/*
 * Checks that InstanceLock lets one holder at a time take a configuration folder, and that it
 * refuses folders and lock files which another account could control. Some tests use two lock
 * objects in one process; others start this same executable again as a helper that takes the lock
 * and holds it until its input closes or it is killed. The permission tests need root:
 * initTestCase() makes accounts and groups with known memberships, a test prepares a folder as
 * root, and ActingAs then takes the lock as one of those accounts. Without root these cases are
 * skipped. cleanupTestCase() removes the accounts and groups again.
 */
#include "core/startup/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vv;

namespace {
// Its value is the lock path. main() takes a non-empty value as the sign to act as the helper
// instead of running the tests.
const char *helperVariable = "VV_INSTANCE_LOCK_HELPER";
// Used as a plain number for both user and group id, so no account has to be looked up; it stands
// for "somebody else" in the tests.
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
    // Standard output is a pipe here and so is buffered in full: without the flush the parent
    // would wait for a line that stays in the child while it blocks on its input.
    std::fflush(stdout);
    if (!first)
        return 0;
    // Held until the test closes our input (or kills us): however slowly the other start comes
    // up under load, it meets the lock taken.
    while (std::getchar() != EOF) {
    }
    return 0;
}

// Follows links and drops the bits above 0777, so a 01777 folder reads as 0777. A path that cannot
// be read gives 0, which fails a comparison with the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// False for a program that cannot be started, runs longer than 30 s, crashes or exits with a code
// other than 0.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The ids stay 0, which is root's, until initTestCase() has looked them up by name.
struct Account {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Acts as an account while it lives; the saved ids stay root's, so that the test can come back.
class ActingAs {
public:
    // The order matters: groups first, then the group id, the user id last, because once the user
    // id is given up the process may no longer change its groups. Callers must test the object, as
    // a failure is reported by its bool value alone.
    explicit ActingAs(const Account &who)
    {
        const int count = ::getgroups(0, nullptr);
        groups_.resize(count > 0 ? count : 0);
        // Root's supplementary groups are replaced by the account's primary group; left in place,
        // they could open folders that the account itself cannot reach.
        if (count < 0 || ::getgroups(count, groups_.data()) != count || ::setgroups(1, &who.gid) != 0)
            return;
        // The third argument is the saved id. Keeping it at 0 is what lets comeBack() return to
        // root.
        if (::setresgid(who.gid, who.gid, 0) != 0 || ::setresuid(who.uid, who.uid, 0) != 0) {
            comeBack();
            return;
        }
        acting_ = true;
    }
    ~ActingAs() { comeBack(); }
    explicit operator bool() const { return acting_; }

private:
    // Goes the other way round: the user id first, since root's rights are needed to restore the
    // groups. Calling it twice does no harm, which happens when the constructor fails half-way and
    // the destructor follows.
    void comeBack()
    {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
            std::abort(); // the rest of the run would not be root's
    }
    std::vector<gid_t> groups_;
    bool acting_ = false;
};
} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Made for the run: "owner" with its per-user group, "crowded" whose own group lists "owner"
    // too, "other-named" whose primary group has another name; and a group listing "crowded".
    QMap<QString, Account> accounts_;
    // Filled before the groups are made, so that cleanup also covers a setup that stopped part of
    // the way.
    QStringList groupsMade_;
    gid_t sharedGroup_ = 0;

    // A new folder name for each call. The folder does not exist yet, so taking the lock there is
    // a true first start unless the test makes the folder itself.
    QString uniquePath() const
    {
        return dir_.filePath(QStringLiteral("config-") + QUuid::createUuid().toString(QUuid::Id128)
                             + QStringLiteral("/instance.lock"));
    }

    // Starts this executable as a lock holder at the path. The environment must be set before
    // start(). The test object is the parent, so a child left behind by a failed check is still
    // destroyed with it.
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
    void initTestCase()
    {
        // The test's accounts pass through the temporary folder to theirs.
        QVERIFY(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                       | QFileDevice::ExeOther));
        // Without root no accounts are made and accounts_ stays empty; the tests that need them
        // skip themselves.
        if (::geteuid() != 0)
            return;
        // A random part keeps the names clear of real accounts and of other runs. With its last
        // letter a name has 4 + 8 + 1 = 13 characters.
        const QString tag = QStringLiteral("vvlk") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString useradd = QStringLiteral("useradd");
        // The accounts are needed for their ids alone, so they get no home folder and no usable
        // login shell.
        const QStringList quiet{QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
                                QStringLiteral("-d"), QStringLiteral("/nonexistent")};
        const QString owner = tag + QStringLiteral("o"), crowded = tag + QStringLiteral("c"),
                      otherNamed = tag + QStringLiteral("n"), shared = tag + QStringLiteral("s"),
                      primary = tag + QStringLiteral("p");
        groupsMade_ = {owner, crowded, shared, primary};
        QVERIFY(runQuietly(useradd, quiet + QStringList{QStringLiteral("-U"), owner}));
        accounts_.insert(QStringLiteral("owner"), {owner});
        QVERIFY(runQuietly(useradd, quiet + QStringList{QStringLiteral("-U"), crowded}));
        accounts_.insert(QStringLiteral("crowded"), {crowded});
        // This group has to exist before the account that names it as primary. With -N no group of
        // the account's own name is made, which is the case "other-named" stands for.
        QVERIFY(runQuietly(QStringLiteral("groupadd"), {primary}));
        QVERIFY(
            runQuietly(useradd, quiet + QStringList{QStringLiteral("-N"), QStringLiteral("-g"), primary, otherNamed}));
        accounts_.insert(QStringLiteral("other-named"), {otherNamed});
        QVERIFY(runQuietly(QStringLiteral("groupadd"), {shared}));
        // The group named after "crowded" now has "owner" as a member, so its write permission is
        // not the account's alone, although the name matches.
        QVERIFY(runQuietly(QStringLiteral("usermod"), {QStringLiteral("-a"), QStringLiteral("-G"), crowded, owner}));
        QVERIFY(runQuietly(QStringLiteral("usermod"), {QStringLiteral("-a"), QStringLiteral("-G"), shared, crowded}));
        // Read after the accounts are made, and copied at once, since the next getpwnam() call may
        // overwrite the entry it returned.
        for (Account &a : accounts_) {
            const passwd *entry = ::getpwnam(a.name.toLatin1().constData());
            QVERIFY(entry);
            a.uid = entry->pw_uid;
            a.gid = entry->pw_gid;
        }
        const group *g = ::getgrnam(shared.toLatin1().constData());
        QVERIFY(g);
        sharedGroup_ = g->gr_gid;
    }

    void cleanupTestCase()
    {
        // Users go before groups, because a group that is still some user's primary group cannot
        // be deleted. Removing a user may take its own-named group along, so the loop below asks
        // whether a group still exists.
        for (const Account &a : std::as_const(accounts_))
            runQuietly(QStringLiteral("userdel"), {a.name});
        for (const QString &g : std::as_const(groupsMade_))
            if (::getgrnam(g.toLatin1().constData()))
                runQuietly(QStringLiteral("groupdel"), {g});
    }

    // Two objects in one process are enough to compete for the lock. Taking it again on the
    // holding object succeeds, and a refused object can try again after the release.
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
        // A trailing slash must not matter, or one installation could end up with two different
        // locks.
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
            // The link's target does not exist: an open that followed the link could create a file
            // there.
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
        // Refusal is an exception, unlike a lock that is merely held by another start, for which
        // acquire() returns false.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, lock.acquire(path));
        QVERIFY(!lock.held());
    }

    // A configuration folder another account can change is not used: it could plant a fully
    // allowed favourite there. Reading by others, or writing by a group that is the owner's alone,
    // is no reason to refuse; the program's own folder, when too open, it makes private itself.
    // Each row runs as an account of the test's own making, so that its groups are known.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("where"); // "folder", "parent" or "link"
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("account"); // "owner", "crowded" (its group lists another), "other-named"
        QTest::addColumn<QString>("group");   // "own", "shared", "another user", "planted"
        QTest::addColumn<QString>("acl");     // an access list set after the mode; empty: none
        QTest::addColumn<QString>("reason");  // empty: taken
        QTest::addColumn<int>("modeAfter");   // of the folder, once taken
        const QString owner = QStringLiteral("owner");
        const QString own = QStringLiteral("own");
        const QString shared = QStringLiteral("shared");
        const QString other = QStringLiteral("another user");
        const QString none;
        // Filled with the four-digit mode, so the shared-group row expects a message containing
        // "(mode 0775)". In rows that have a reason the last column is not read.
        const QString writable = QStringLiteral(", a folder above it, can be written by others (mode %1)");
        const QString folder = QStringLiteral("folder");
        const QString parent = QStringLiteral("parent");
        QTest::newRow("own, 0700") << folder << 0700 << owner << own << none << none << 0700;
        QTest::newRow("own, 0755") << folder << 0755 << owner << own << none << none << 0755;
        // The folder itself is repaired instead of refused: 0775 becomes 0700, while 0755 above
        // stays, as others can read but not write it.
        QTest::newRow("own, 0775, per-user group") << folder << 0775 << owner << own << none << none << 0700;
        QTest::newRow("own, 0775, shared group") << folder << 0775 << owner << shared << none << none << 0700;
        QTest::newRow("own, 0777") << folder << 0777 << owner << own << none << none << 0700;
        // Making the folder private would not be enough here: a file that another user already put
        // in it remains, so the folder is refused.
        QTest::newRow("own, 0777, another user's file in it")
            << folder << 0777 << owner << QStringLiteral("planted") << none
            << QStringLiteral("which belongs to another user") << 0700;
        QTest::newRow("own, access list lets another user write")
            << folder << 0755 << owner << own << QStringLiteral("u:{nobody}:rwx") << none << 0700;
        QTest::newRow("another user's folder")
            << folder << 0700 << owner << other << none << QStringLiteral("belongs to another user") << 0700;
        // In the "parent" rows the mode applies to the folder above. The configuration folder
        // keeps the 0700 from the setup, hence 0700 in the last column.
        QTest::newRow("above, 0700") << parent << 0700 << owner << own << none << none << 0700;
        QTest::newRow("above, 0755") << parent << 0755 << owner << own << none << none << 0700;
        QTest::newRow("above, 0775, per-user group") << parent << 0775 << owner << own << none << none << 0700;
        QTest::newRow("above, 0775, shared group")
            << parent << 0775 << owner << shared << none << writable.arg(QStringLiteral("0775")) << 0700;
        // A matching group name is not enough: this group also lists "owner", so a second account
        // could write. In the next row the name differs from the account's, and that too is
        // refused.
        QTest::newRow("above, 0775, own-named group listing another")
            << parent << 0775 << QStringLiteral("crowded") << own << none << writable.arg(QStringLiteral("0775"))
            << 0700;
        QTest::newRow("above, 0775, primary group under another name")
            << parent << 0775 << QStringLiteral("other-named") << own << none << writable.arg(QStringLiteral("0775"))
            << 0700;
        QTest::newRow("above, 0777") << parent << 0777 << owner << own << none << writable.arg(QStringLiteral("0777"))
                                     << 0700;
        // With the sticky bit others may add entries but cannot rename or delete the user's
        // folder, so 1777 is taken where 0777 is refused.
        QTest::newRow("above, 1777") << parent << 01777 << owner << own << none << none << 0700;
        QTest::newRow("above, 1777, shared group") << parent << 01777 << owner << shared << none << none << 0700;
        // With an access list the mode's group bits show its mask, here rwx: 0775.
        QTest::newRow("above, access list lets another user write")
            << parent << 0755 << owner << own << QStringLiteral("u:{nobody}:rwx")
            << writable.arg(QStringLiteral("0775")) << 0700;
        QTest::newRow("above, access list lets a shared group write")
            << parent << 0755 << owner << own << QStringLiteral("g:{shared}:rwx")
            << writable.arg(QStringLiteral("0775")) << 0700;
        QTest::newRow("above, access list lets only its own group write")
            << parent << 0755 << owner << own << QStringLiteral("g::rwx,g:{own}:rwx,u:{nobody}:r-x") << none << 0700;
        // The mask limits the named entry: rwx under a mask of r-x leaves r-x, so the other user
        // cannot write.
        QTest::newRow("above, access list's mask keeps another user from writing")
            << parent << 0755 << owner << own << QStringLiteral("u:{nobody}:rwx,m::r-x") << none << 0700;
        QTest::newRow("above, 1777, access list lets another user write")
            << parent << 01755 << owner << own << QStringLiteral("u:{nobody}:rwx") << none << 0700;
        QTest::newRow("another user's folder above")
            << parent << 0755 << owner << other << none
            << QStringLiteral(", a folder above it, belongs to another user") << 0700;
        QTest::newRow("another user's link to it") << QStringLiteral("link") << 0700 << owner << other << none
                                                   << QStringLiteral("belongs to another user") << 0700;
    }
    // Builds the folders as root, applies the row's owner, mode, access list or link, then takes
    // the lock as the row's account. The result is checked after the process has become root
    // again.
    void unsafeFolderIsRefused()
    {
        QFETCH(QString, where);
        QFETCH(int, mode);
        QFETCH(QString, account);
        QFETCH(QString, group);
        QFETCH(QString, acl);
        QFETCH(QString, reason);
        QFETCH(int, modeAfter);
        if (::geteuid() != 0)
            QSKIP("needs root to make accounts and groups and give folders to them");
        QVERIFY2(accounts_.contains(account), "the test's accounts could not be made");
        const Account &who = accounts_.value(account);
        const QString parent = dir_.filePath(QUuid::createUuid().toString(QUuid::Id128));
        QString folder = parent + QStringLiteral("/Velvane");
        QVERIFY(QDir().mkpath(folder));
        // Made by root, so both are handed to the account and closed to 0700 first; a row then
        // changes just one thing from a state that would be accepted.
        for (const QString &f : {parent, folder}) {
            QCOMPARE(::chown(QFile::encodeName(f).constData(), who.uid, who.gid), 0);
            QCOMPARE(::chmod(QFile::encodeName(f).constData(), 0700), 0);
        }
        const QByteArray changed = QFile::encodeName(where == QLatin1String("parent") ? parent : folder);
        // For a link row the folder keeps its rightful owner, as there the link gets the foreign
        // one.
        if (group == QLatin1String("shared"))
            QCOMPARE(::chown(changed.constData(), who.uid, sharedGroup_), 0);
        else if (group == QLatin1String("another user") && where != QLatin1String("link"))
            QCOMPARE(::chown(changed.constData(), nobody, nobody), 0);
        if (group == QLatin1String("planted")) {
            const QByteArray file = QFile::encodeName(folder + QStringLiteral("/preferences.json"));
            QFile f(QFile::decodeName(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chown(file.constData(), nobody, nobody), 0);
        }
        // Comes before the access list, because a later chmod would overwrite the list's mask.
        QCOMPARE(::chmod(changed.constData(), mode_t(mode)), 0);
        if (!acl.isEmpty()) {
            // The base entries are those of 0755. A row's own entries follow, so "u:{nobody}:rwx"
            // gives "u::rwx,g::r-x,o::r-x,u:65534:rwx".
            QString text = QStringLiteral("u::rwx,g::r-x,o::r-x,") + acl;
            text.replace(QStringLiteral("{nobody}"), QString::number(nobody))
                .replace(QStringLiteral("{shared}"), QString::number(sharedGroup_))
                .replace(QStringLiteral("{own}"), QString::number(who.gid));
            // A valid list has a single entry for the owning group, so the default one gives way
            // when the row brings its own.
            if (text.contains(QStringLiteral("g::rwx")))
                text.replace(QStringLiteral("g::r-x,"), QString());
            acl_t list = ::acl_from_text(text.toLatin1().constData());
            QVERIFY2(list, qPrintable(text));
            // Named entries need a mask. The calculated one joins the group and named entries: r-x
            // with rwx gives rwx. A row with its own mask is left alone, or its r-x would be
            // widened.
            if (!text.contains(QStringLiteral("m::")))
                QCOMPARE(::acl_calc_mask(&list), 0);
            const int set = ::acl_set_file(changed.constData(), ACL_TYPE_ACCESS, list);
            // Saved before acl_free(), which may change errno.
            const int error = errno;
            ::acl_free(list);
            if (set != 0 && error == ENOTSUP)
                QSKIP("the temporary folder's file system keeps no access lists");
            QCOMPARE(set, 0);
        }
        if (where == QLatin1String("link")) {
            const QString link = parent + QStringLiteral("/link");
            QVERIFY(QFile::link(folder, link));
            // lchown() changes the link itself; chown() would follow it and give away the folder.
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), nobody, nobody), 0);
            folder = link;
        }
        const QString path = folder + QStringLiteral("/instance.lock");
        QString refusal;
        bool taken = false;
        {
            // The lock is declared after this object and so is released first, still as the
            // account. Leaving the block, also by a failed check, brings root back.
            const ActingAs as(who);
            QVERIFY(as);
            InstanceLock lock;
            try {
                taken = lock.acquire(path);
            } catch (const std::runtime_error &e) {
                refusal = QString::fromUtf8(e.what());
            }
        }
        if (reason.isEmpty()) {
            QVERIFY2(taken, qPrintable(refusal));
            QCOMPARE(modeOf(folder), mode_t(modeAfter));
            return;
        }
        QVERIFY2(!taken, "the folder was taken");
        // The message must name the folder as it was given, which in the link row is the link and
        // not its target.
        QVERIFY2(refusal.startsWith(QStringLiteral("The configuration folder %1 is not safe to use: ").arg(folder))
                     && refusal.contains(reason),
                 qPrintable(refusal));
        // The refusal has to come before the lock file is created, so nothing is left in the
        // folder.
        QVERIFY(!QFile::exists(path));
    }

    // The folders between the configuration folder and the configuration home are the program's
    // own too: left group-writable by an earlier tool, they are made private, while the home
    // itself, a shared folder of the user's, is left as it is.
    void ownFoldersUpToTheConfigHomeAreMadePrivate()
    {
        const QString home = dir_.filePath(QStringLiteral("home-") + QUuid::createUuid().toString(QUuid::Id128));
        // An unset variable and an empty one both read as empty, so this is kept apart to restore
        // the right one. The guard also runs when a check returns early.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("XDG_CONFIG_HOME", before);
            else
                qunsetenv("XDG_CONFIG_HOME");
        });
        // Makes sure Qt has picked up the new home; otherwise the test would treat the wrong
        // folder as the boundary.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), home);
        const QString org = home + QStringLiteral("/Org-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString folder = org + QStringLiteral("/App");
        QVERIFY(QDir().mkpath(folder));
        // Set explicitly, because the modes mkpath() leaves depend on the umask.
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
            // Released at the end of the block, so the lock is free during the other account's
            // attempt and only the folder's permissions can stop it.
            InstanceLock first;
            QVERIFY(first.acquire(path)); // a first start made the folder
        }
        // The other account's attempt runs in the forked child, with nothing but system calls.
        const QByteArray file = QFile::encodeName(path);
        QProcess other;
        // Runs between fork and exec and ends the child itself, so /bin/true is not executed. The
        // exit code tells the outcome: 0 for a lock taken, 1 for a failed open or lock, 3 when the
        // child could not change its ids. The test accepts 1 alone, so a 3 fails it too.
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
        // Both answers are read before either input is closed. If the first child were let go
        // early, the second could find the lock free and also print "first".
        for (auto *p : children) {
            QTRY_VERIFY_WITH_TIMEOUT(p->canReadLine(), 20'000);
            outcomes << QString::fromLatin1(p->readLine()).trimmed();
        }
        for (auto *p : children) {
            p->closeWriteChannel();
            QVERIFY(p->waitForFinished(10'000));
            QCOMPARE(p->exitCode(), 0);
            delete p;
        }
        // Which child wins is left to chance, so the outcomes are sorted before the comparison.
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
        // A killed process gets no chance to release anything itself, so the lock has to become
        // free merely because its holder is gone. The probe that was refused before must then
        // succeed.
        holder->kill();
        QVERIFY(holder->waitForFinished(10'000));
        QVERIFY(probe.acquire(path));
    }
};

int main(int argc, char **argv)
{
    // Looked at before any test object exists: a helper started by a test must only take the lock,
    // not run the whole suite again. This choice is why the file has its own main().
    const QByteArray helperPath = qgetenv(helperVariable);
    if (!helperPath.isEmpty())
        return runHelper(argc, argv, QString::fromUtf8(helperPath));
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_lock.moc"
