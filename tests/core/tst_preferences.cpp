/*
 * Stores values through JsonFilePreferencesStore and checks what a second open of the same path
 * reads back, so most checks here go against the file and not just the copy in memory. Writes are
 * tasks: runTask finishes one that should succeed, while runTaskOutcome keeps the result, with the
 * exception at index 1, for one that should fail. Two tests start a separate writer process and
 * kill it, to show that a reader meets whole writes. The rest cover the in-memory fake store and
 * the generators of history ids and pairing keys.
 */
#include "core/ids.h"
#include "core/prefs/json_file_store.h"
#include "core/settings/persistence_service.h"
#include "support/fake_preferences.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/temp_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace vv;

namespace tst_preferences {

// Qt Test runs the private slots as separate tests. A slot ending in _data is not a test itself:
// it fills the table whose rows the slot of the same name fetches one by one. There is no member
// state, so each test builds its own folder, store or generator and none depends on an earlier
// one.
class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesKeepTheirKindAcrossReopen();
    void removeAndClearAreStored();
    void updateStoresAllOrNothing();
    void fileIsOwnerOnlyWhateverTheUmask();
    void linkAtTheStoreIsReplaced();
    void defaultPathFollowsXdgConfigHome();
    void unreadableFileIsOpenError_data();
    void unreadableFileIsOpenError();
    void damagedFileNamesPlaceNotContent_data();
    void damagedFileNamesPlaceNotContent();
    void failedWriteReachesCallerAndKeepsCopy();
    void nonFiniteDoubleIsRefused();
    void killedWriterLeavesWholeFile();
    void killedStoreWriterLeavesWholeFavouritesAndHistory();
    void fakeInjectsFailuresAndHolds();
    void historyIdsAreTimeBasedAndDistinct();
    void historyIdsStayDistinctWhenClockGoesBack();
    void pairingKeysAreRandomVersion4();
};

// The prefs folder does not exist in a fresh temporary directory, so the first write has to create
// it. Tests that put something at the path beforehand must call mkpath themselves.
static QString filePath(const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("prefs/preferences.json")); }

void TestPreferences::valuesKeepTheirKindAcrossReopen()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    {
        // A missing file opens as an empty store and is not an error. The inner scope destroys
        // this store before the file is opened again, so the later reads cannot be served from its
        // copy.
        auto store = JsonFilePreferencesStore::open(path);
        QVERIFY(store->keys().isEmpty());
        test::runTask(store->setBool(QStringLiteral("b"), true));
        // The integer 1, the double 1.0 and the text "1" are stored side by side because they are
        // easy to confuse in JSON; the reads at the end tell them apart by kind.
        test::runTask(store->setInt(QStringLiteral("i"), 1));
        // The two limits need all 64 bits. Passed through a double, 9223372036854775807 would
        // round up to 9223372036854775808 and no longer fit, so the integers must be written and
        // parsed as integers.
        test::runTask(store->setInt(QStringLiteral("big"), std::numeric_limits<qint64>::max()));
        test::runTask(store->setInt(QStringLiteral("neg"), std::numeric_limits<qint64>::min()));
        test::runTask(store->setDouble(QStringLiteral("d"), 1.0));
        test::runTask(store->setDouble(QStringLiteral("frac"), 0.1));
        test::runTask(store->setString(QStringLiteral("t"), QStringLiteral("1")));
        test::runTask(store->setString(QStringLiteral("u"), QStringLiteral("Stübchen \"q\" \\ 東京\n")));
        test::runTask(store->setStringList(QStringLiteral("empty"), {}));
        // An element that itself looks like JSON must come back as plain text, and the null string
        // must keep its place in the list. QString compares null and empty as equal, so the check
        // below accepts either.
        test::runTask(store->setStringList(QStringLiteral("l"), {QStringLiteral("{\"a\":1}"), QString()}));
        // Visible to reads at once.
        QCOMPARE(store->getInt(QStringLiteral("i")), std::optional<qint64>(1));
    }
    auto store = JsonFilePreferencesStore::open(path);
    QCOMPARE(store->keys().size(), 10);
    QCOMPARE(store->getBool(QStringLiteral("b")), std::optional<bool>(true));
    QCOMPARE(store->getInt(QStringLiteral("i")), std::optional<qint64>(1));
    QCOMPARE(store->getInt(QStringLiteral("big")), std::optional<qint64>(std::numeric_limits<qint64>::max()));
    QCOMPARE(store->getInt(QStringLiteral("neg")), std::optional<qint64>(std::numeric_limits<qint64>::min()));
    QCOMPARE(store->getDouble(QStringLiteral("d")), std::optional<double>(1.0));
    QCOMPARE(store->getDouble(QStringLiteral("frac")), std::optional<double>(0.1));
    QCOMPARE(store->getString(QStringLiteral("t")), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(store->getString(QStringLiteral("u")), std::optional<QString>(QStringLiteral("Stübchen \"q\" \\ 東京\n")));
    // A stored empty list is a value: it reads back as an optional holding an empty list, unlike a
    // missing key, which gives nullopt.
    QCOMPARE(store->getStringList(QStringLiteral("empty")), std::optional<QStringList>(QStringList{}));
    QCOMPARE(store->getStringList(QStringLiteral("l")),
             std::optional<QStringList>(QStringList{QStringLiteral("{\"a\":1}"), QString()}));
    // The kind is part of the value: an integer is not a double, a bool or a text.
    QCOMPARE(store->getDouble(QStringLiteral("i")), std::nullopt);
    QCOMPARE(store->getBool(QStringLiteral("i")), std::nullopt);
    QCOMPARE(store->getString(QStringLiteral("i")), std::nullopt);
    QCOMPARE(store->getInt(QStringLiteral("d")), std::nullopt);
    QCOMPARE(store->getInt(QStringLiteral("missing")), std::nullopt);
}

void TestPreferences::removeAndClearAreStored()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    auto store = JsonFilePreferencesStore::open(path);
    test::runTask(store->setInt(QStringLiteral("a"), 1));
    test::runTask(store->setInt(QStringLiteral("b"), 2));
    test::runTask(store->remove(QStringLiteral("a")));
    // A second store on the same path reads the file afresh, which shows that the removal was
    // written and not just applied to the copy in memory.
    QCOMPARE(JsonFilePreferencesStore::open(path)->keys(), QStringList{QStringLiteral("b")});
    test::runTask(store->clear());
    QVERIFY(store->keys().isEmpty());
    // Clearing writes a file without entries; it does not delete the file.
    QVERIFY(QFile::exists(path));
    QVERIFY(JsonFilePreferencesStore::open(path)->keys().isEmpty());
}

// Several keys set and removed in one write; a refused value or a failed write changes none of them.
void TestPreferences::updateStoresAllOrNothing()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    auto store = JsonFilePreferencesStore::open(path);
    test::runTask(store->update({{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), true}}, {}));
    // One change sets a and c and removes b. Naming "absent", which was never stored, must not
    // make the change fail, so the result is a = 2 and c = "x".
    test::runTask(store->update({{QStringLiteral("a"), qint64(2)}, {QStringLiteral("c"), QStringLiteral("x")}},
                                {QStringLiteral("b"), QStringLiteral("absent")}));
    const PrefMap both{{QStringLiteral("a"), qint64(2)}, {QStringLiteral("c"), QStringLiteral("x")}};
    QCOMPARE(JsonFilePreferencesStore::open(path)->values(), both);

    // The NaN for d makes the whole change fail: a stays 2 instead of becoming 3, and c, listed
    // for removal, is still there. Both the copy in memory and the file are compared, since either
    // could have been changed halfway.
    const auto refused = test::runTaskOutcome(
        store->update({{QStringLiteral("a"), qint64(3)}, {QStringLiteral("d"), qQNaN()}}, {QStringLiteral("c")}));
    QCOMPARE(refused.index(), size_t(1));
    QCOMPARE(store->values(), both);
    QCOMPARE(JsonFilePreferencesStore::open(path)->values(), both);

    // The folder goes and a file stands in its place: the write itself fails.
    QVERIFY(QDir(dir.filePath(QStringLiteral("prefs"))).removeRecursively());
    QFile blocker(dir.filePath(QStringLiteral("prefs")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto failed = test::runTaskOutcome(store->update({{QStringLiteral("a"), qint64(4)}}, {QStringLiteral("c")}));
    QCOMPARE(failed.index(), size_t(1));
    // The copy in memory may change only once the write has succeeded; otherwise reads would
    // return a = 4, which no file holds.
    QCOMPARE(store->values(), both);
}

void TestPreferences::fileIsOwnerOnlyWhateverTheUmask()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    // With a umask of 0 the system strips no permission bits, so the mode seen below is exactly
    // what the store asked for. The umask belongs to the whole process, hence the old value is put
    // back afterwards.
    const mode_t old = ::umask(0);
    auto store = JsonFilePreferencesStore::open(path);
    test::runTask(store->setString(QStringLiteral("key"), QStringLiteral("secret")));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, and drops
    // the file type that st_mode also carries.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    // A file someone widened is narrowed again by the next write.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    test::runTask(store->setString(QStringLiteral("key"), QStringLiteral("secret2")));
    ::umask(old);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

// A link at the store's place is read, then replaced by the store's own file: what it points at
// is never written.
void TestPreferences::linkAtTheStoreIsReplaced()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    // The folder must exist before the link can be made in it; here the store does not get the
    // chance to create it.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
    const QByteArray original(R"({"format":1,"values":{}})");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    QVERIFY(QFile::link(target, path));
    auto store = JsonFilePreferencesStore::open(path);
    test::runTask(store->setString(QStringLiteral("key"), QStringLiteral("secret")));
    QVERIFY(!QFileInfo(path).isSymLink());
    QFile target2(target);
    QVERIFY(target2.open(QIODevice::ReadOnly));
    QCOMPARE(target2.readAll(), original);
    struct stat st {};
    // lstat describes the entry at the path itself, where stat would follow a link and report the
    // mode of its target.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(JsonFilePreferencesStore::open(path)->getString(QStringLiteral("key")),
             std::optional<QString>(QStringLiteral("secret")));
    // Nothing is left beside it.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(path).fileName()});
}

void TestPreferences::defaultPathFollowsXdgConfigHome()
{
    // Must be created before the default path is asked for, because the path is expected to lie
    // under its config folder. The slash that ends the expected prefix keeps a sibling such as
    // "config2" from matching.
    test::TempConfig config;
    const QString path = JsonFilePreferencesStore::defaultPath();
    QVERIFY2(path.startsWith(config.path() + QStringLiteral("/config/")), qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral("/preferences.json")));
}

void TestPreferences::unreadableFileIsOpenError_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("directory");
    // Wraps an entry as the value of key "k" in an otherwise well-formed file, so that a row built
    // with it is wrong just in the entry.
    const auto valid = [](const char *entry) { return QByteArray(R"({"format":1,"values":{"k":)") + entry + "}}"; };
    QTest::newRow("garbage") << QByteArray("not json at all") << false;
    // A file of zero bytes is an error, although a missing file is not: opening it as an empty
    // store would let the next write hide the loss.
    QTest::newRow("empty") << QByteArray() << false;
    // The entry and the two outer objects end in three braces; chopping them leaves the text
    // ending at the value 1.
    QTest::newRow("truncated") << valid(R"({"type":"int","value":1})").chopped(3) << false;
    QTest::newRow("array") << QByteArray("[1,2]") << false;
    QTest::newRow("unknown format") << QByteArray(R"({"format":2,"values":{}})") << false;
    QTest::newRow("kind mismatch") << valid(R"({"type":"int","value":"1"})") << false;
    QTest::newRow("fraction as int") << valid(R"({"type":"int","value":1.5})") << false;
    // This is 2 to the power 63, one more than the largest qint64, so it must be refused and
    // neither wrapped nor rounded.
    QTest::newRow("int too large") << valid(R"({"type":"int","value":9223372036854775808})") << false;
    QTest::newRow("list element") << valid(R"({"type":"list","value":["a",1]})") << false;
    QTest::newRow("unknown kind") << valid(R"({"type":"date","value":"x"})") << false;
    // An ordinary literal is used because a raw one would keep \xff as four characters instead of
    // one invalid byte.
    QTest::newRow("bad utf-8") << valid("{\"type\":\"text\",\"value\":\"\xff\xfe\"}") << false;
    QTest::newRow("directory") << QByteArray() << true;
}

void TestPreferences::unreadableFileIsOpenError()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, directory);
    QTemporaryDir dir;
    const QString path = filePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (directory) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    try {
        JsonFilePreferencesStore::open(path);
        QFAIL("opened an unreadable store");
    } catch (const PreferencesOpenError &e) {
        // The message has to name the file, so that whoever reads it knows which one to repair or
        // move.
        QVERIFY2(QString::fromUtf8(e.what()).contains(path), e.what());
    }
    if (!directory) {
        // Never replaced behind the user's back.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
}

void TestPreferences::damagedFileNamesPlaceNotContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("where");
    // Contains both markers, "MIIE" and "secret", that the test searches the error message for, so
    // quoting the start or the later part of the value is noticed.
    const QByteArray secret = "MIIEogIBAAKCAQEAsecretKeyBody";
    const QByteArray head =
        R"({"format":1,"values":{"port":{"type":"int","value":53317},"key":{"type":"text","value":")";
    const QByteArray whole = head + secret + R"("},"name":{"type":"text","value":"Desk"}}})";
    // Positions count from 1. The content is head.size() + 20 bytes long, and the parser fails at
    // its end, one further on, hence 21.
    QTest::newRow("cut inside the key")
        << head + secret.left(20)
        << QStringLiteral("byte %1, in entry \"key\"").arg(head.size() + 21); // the end counts
    // The bad byte goes in at offset head.size() + 12 counted from 0, which is byte head.size() +
    // 13 counted from 1.
    QTest::newRow("bad utf-8 in the key") << QByteArray(whole).insert(head.size() + 12, "\xff")
                                          << QStringLiteral("byte %1, in entry \"key\"").arg(head.size() + 13);
    QTest::newRow("stray text after the key")
        << QByteArray(whole).replace(R"("},"name")", R"("} MIIEsecretKeyBody "name")")
        << QStringLiteral("after entry \"key\"");
    // The value is closed properly and a bare word follows where the next member's name belongs.
    // The row asks just for a byte position, since the word itself must not be repeated.
    QTest::newRow("text in place of a name")
        << QByteArray(whole).replace(R"("},"name")", R"(",MIIEsecretKeyBody:"name")") << QStringLiteral("byte ");
    // Here the unknown kind is itself key text, so the error may not quote the kind. The M at the
    // end of the pattern limits the replacement to the key's entry, as the other text value begins
    // with D.
    QTest::newRow("kind from the key") << QByteArray(whole).replace(R"("type":"text","value":"M)",
                                                                    R"("type":"MIIEsecretKeyBody","value":"M)")
                                       << QStringLiteral("entry \"key\"");
    // A name that is not plain is given by its place: raw, it would forge a log line or flood it.
    const auto wrongKind = [&](const QByteArray &name) {
        // Keeps the port entry and replaces the rest with one entry of the given name whose value
        // has the wrong kind. It is the second entry, which is why the rows expect "entry 2 ".
        return head.left(head.indexOf(R"(,"key")")) + ",\"" + name + R"(":{"type":"int","value":"1"}}})";
    };
    QTest::newRow("name with a line break")
        << wrongKind("MIIE\\n2026-12-18 [    INFO] [Init] forged") << QStringLiteral("entry 2 ");
    QTest::newRow("name of 100,000 characters")
        << wrongKind("MIIE" + QByteArray(100'000, 'x')) << QStringLiteral("entry 2 ");
}

void TestPreferences::damagedFileNamesPlaceNotContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, where);
    QTemporaryDir dir;
    const QString path = filePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    // Closing flushes the buffered content; without it open could read an empty or partial file
    // and fail for a different reason.
    f.close();
    try {
        JsonFilePreferencesStore::open(path);
        QFAIL("opened a damaged store");
    } catch (const PreferencesOpenError &e) {
        // This text reaches the log, standard error and the message box.
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(where), e.what());
        QVERIFY2(!message.contains(QLatin1String("MIIE")) && !message.contains(QLatin1String("secret")), e.what());
        QVERIFY2(!message.contains(QLatin1Char('\n')) && message.size() < 1000, qPrintable(message.left(200)));
    }
}

void TestPreferences::failedWriteReachesCallerAndKeepsCopy()
{
    QTemporaryDir dir;
    // The store's folder cannot be made: a file stands where it should be.
    QFile blocker(dir.filePath(QStringLiteral("prefs")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Opening still succeeds with a file in the folder's place, as there is nothing to read; the
    // trouble first shows when a write is tried.
    auto store = JsonFilePreferencesStore::open(filePath(dir));
    const auto outcome = test::runTaskOutcome(store->setInt(QStringLiteral("port"), 8080));
    QCOMPARE(outcome.index(), size_t(1));
    try {
        // Index 1 holds an exception_ptr, whose type can be examined only by throwing it again.
        std::rethrow_exception(std::get<1>(outcome));
    } catch (const PreferencesWriteError &) {
    } catch (...) {
        QFAIL("wrong error type");
    }
    QCOMPARE(store->getInt(QStringLiteral("port")), std::nullopt);
}

void TestPreferences::nonFiniteDoubleIsRefused()
{
    QTemporaryDir dir;
    const QString path = filePath(dir);
    auto store = JsonFilePreferencesStore::open(path);
    const auto outcome = test::runTaskOutcome(store->setDouble(QStringLiteral("x"), qQNaN()));
    QCOMPARE(outcome.index(), size_t(1));
    QVERIFY(!store->contains(QStringLiteral("x")));
    // JSON has no number for NaN. The value is refused before anything reaches the disk, so not
    // even an empty file or its entry appears.
    QVERIFY(!QFile::exists(path));
}

// A writer process rewrites the file in a loop and is killed with SIGKILL at a random moment,
// while this process reads the file as well: every read and the file left behind hold one whole
// write, never a torn one.
void TestPreferences::killedWriterLeavesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // Returns the number of the payload found in the file, or -1 when it cannot be opened or is
    // inconsistent. The payload is 4000 equal strings, so a mix of two writes shows as unequal
    // elements. A reader may fall between the two writes: with payload 7 the counter may be 6 or
    // 7, but not 5 or 8.
    const auto checkWhole = [&](const char *when) -> qint64 {
        std::unique_ptr<JsonFilePreferencesStore> store;
        try {
            store = JsonFilePreferencesStore::open(path);
        } catch (const std::exception &e) {
            qWarning("%s: %s", when, e.what());
            return -1;
        }
        const QStringList payload = store->getStringList(QStringLiteral("payload")).value_or(QStringList{});
        const qint64 counter = store->getInt(QStringLiteral("counter")).value_or(0);
        if (payload.size() != 4000 || payload.count(payload.first()) != 4000) {
            qWarning("%s: payload of %d elements", when, int(payload.size()));
            return -1;
        }
        const qint64 p = payload.first().toLongLong();
        // The counter is written right after the payload: the old one or the new one.
        if (counter != p && counter != p - 1) {
            qWarning("%s: counter %lld after payload %lld", when, counter, p);
            return -1;
        }
        return p;
    };

    auto *rng = QRandomGenerator::global();
    qint64 last = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(PREFS_WRITER), {path});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(10000)); // a few whole writes are done
        for (int i = 0; i < 5; ++i)
            QVERIFY2(checkWhole("while writing") >= 0, "a reader saw a torn file");
        // A delay of up to 20 milliseconds makes the kill land at a different stage of the write
        // in each round.
        QThread::usleep(rng->bounded(20000));
        writer.kill();
        QVERIFY(writer.waitForFinished());
        // CrashExit shows that the signal ended the writer; one that had stopped by itself would
        // make the round prove nothing.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        const qint64 now = checkWhole("after kill");
        QVERIFY2(now >= 0, "the killed writer left a torn file");
        // The rounds share one file, so the number found may not drop from one round to the next:
        // a fall would mean that finished writes were lost.
        QVERIFY(now >= last);
        last = now;
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
    // Guards against a test that passes without much writing: the rounds together must have got
    // past payload 20.
    QVERIFY(last > 20);
}

// The same with the favourite and history stores writing in turn: after every kill the file loads,
// no stored element is torn, and each list is the one of the last round or of the round before.
void TestPreferences::killedStoreWriterLeavesWholeFavouritesAndHistory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const auto roundOf = [](const std::optional<QString> &alias) {
        // Takes the round number from after the first space of an alias, and gives -1 where there
        // is no alias.
        return alias ? alias->section(QLatin1Char(' '), 1).toLongLong() : qint64(-1);
    };
    // The newest favourite round and history round, or -1 when the file is not whole.
    const auto checkWhole = [&](const char *when) -> std::pair<qint64, qint64> {
        std::shared_ptr<JsonFilePreferencesStore> store;
        try {
            store = JsonFilePreferencesStore::open(path);
        } catch (const std::exception &e) {
            qWarning("%s: %s", when, e.what());
            return {-1, -1};
        }
        PersistenceService persistence(store, false);
        const QList<FavoriteDevice> favorites = persistence.getFavoriteDevices();
        const QList<PowerHistoryEntry> history = persistence.getHistory();
        // Nothing skipped while decoding.
        if (favorites.size() != store->getStringList(prefkey::devices).value_or(QStringList{}).size()
            || history.size() != store->getStringList(prefkey::history).value_or(QStringList{}).size()) {
            qWarning("%s: an element does not decode", when);
            return {-1, -1};
        }
        qint64 f = 0;
        // The newest favourite can stand anywhere in the list because fingerprints are used again,
        // so the highest round is searched for. The history is newest first, so its first entry is
        // enough.
        for (const FavoriteDevice &d : favorites)
            f = std::max(f, roundOf(d.alias));
        const qint64 h = history.isEmpty() ? 0 : roundOf(history.first().alias);
        // Six fingerprints in turn; the history keeps every round up to its depth, newest first.
        if (favorites.size() != std::min<qint64>(f, 6) || history.size() != std::min(h, defaultHistoryDepth)) {
            qWarning("%s: %d favourites after round %lld, %d entries after round %lld", when, int(favorites.size()), f,
                     int(history.size()), h);
            return {-1, -1};
        }
        for (qsizetype i = 1; i < history.size(); ++i)
            if (roundOf(history.at(i).alias) != h - i) {
                qWarning("%s: history entry %d is of round %lld", when, int(i), roundOf(history.at(i).alias));
                return {-1, -1};
            }
        // The history entry follows its round's favourite.
        if (f != h && f != h + 1) {
            qWarning("%s: favourite round %lld with history round %lld", when, f, h);
            return {-1, -1};
        }
        return {f, h};
    };

    auto *rng = QRandomGenerator::global();
    qint64 last = 0;
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(PREFS_WRITER), {path, QStringLiteral("stores")});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(10000));
        QVERIFY2(checkWhole("while writing").first >= 0, "a reader saw a torn file");
        QThread::usleep(rng->bounded(20000));
        writer.kill();
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        const auto [f, h] = checkWhole("after kill");
        QVERIFY2(f >= 0, "the killed writer left a torn store");
        QVERIFY(f >= last);
        last = f;
    }
    QVERIFY(last > 8);
}

void TestPreferences::fakeInjectsFailuresAndHolds()
{
    test::FakePreferencesStore store;
    store.failNextWrites(1);
    // The failure is used up by this one write, so the same key can be set right afterwards.
    QCOMPARE(test::runTaskOutcome(store.setInt(QStringLiteral("a"), 1)).index(), size_t(1));
    QVERIFY(!store.contains(QStringLiteral("a")));
    test::runTask(store.setInt(QStringLiteral("a"), 2));
    QCOMPARE(store.getInt(QStringLiteral("a")), std::optional<qint64>(2));

    // Held writes land in order on the copy as it is when they are released.
    store.holdWrites(true);
    auto first = store.setInt(QStringLiteral("b"), 1);
    auto second = store.setInt(QStringLiteral("c"), 1);
    // Both writes are already waiting although neither task has been run to its end, so a write
    // queues up when it is called. Nothing is visible to reads until release.
    QCOMPARE(store.waitingWrites(), 2);
    QVERIFY(!store.contains(QStringLiteral("b")));
    store.release();
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    QVERIFY(store.contains(QStringLiteral("b")) && store.contains(QStringLiteral("c")));
    // Key a appears once although it was set twice: the write that failed is not recorded.
    QCOMPARE(store.writtenKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // A change that touches a failing key fails whole.
    store.holdWrites(false);
    store.failWritesOf(QStringLiteral("c"));
    // Key c is merely listed for removal here, yet that counts as touching it, so setting a to 3
    // fails as well. The later update leaves c alone and goes through.
    QCOMPARE(test::runTaskOutcome(store.update({{QStringLiteral("a"), qint64(3)}}, {QStringLiteral("c")})).index(),
             size_t(1));
    QCOMPARE(store.getInt(QStringLiteral("a")), std::optional<qint64>(2));
    QVERIFY(store.contains(QStringLiteral("c")));
    test::runTask(store.update({{QStringLiteral("a"), qint64(3)}}, {QStringLiteral("b")}));
    QCOMPARE(store.getInt(QStringLiteral("a")), std::optional<qint64>(3));
    QVERIFY(!store.contains(QStringLiteral("b")));
}

void TestPreferences::historyIdsAreTimeBasedAndDistinct()
{
    test::FakeClock clock; // frozen: every id falls in the same microsecond
    TimeUuidGenerator generator(clock);
    // The id is 32 lowercase hex digits without dashes: 12 + 1 + 3 + 1 + 15. The thirteenth digit
    // is the UUID version, 1 for time-based, and the seventeenth carries the variant, which limits
    // it to 8, 9, a or b.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}1[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
    QSet<QString> seen;
    // One microsecond has just ten ticks of 100 ns, so a frozen clock cannot supply 10000
    // different times; the generator has to keep its ids apart by itself.
    for (int i = 0; i < 10000; ++i) {
        const QString id = generator.next();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    QCOMPARE(seen.size(), 10000);

    // The time fields carry the clock: 100 ns ticks since 1582-10-15.
    test::FakeClock exact(0);
    const QString id = TimeUuidGenerator(exact).next();
    // A version 1 UUID stores its time with the low part first, so the pieces are joined in
    // reverse: "1b2", "1dd2" and "13814000". The version digit at index 12 is skipped. The
    // expected value is the tick count at the Unix epoch, which is what a clock at 0 must give.
    const quint64 ticks = (id.mid(13, 3) + id.mid(8, 4) + id.left(8)).toULongLong(nullptr, 16);
    QCOMPARE(ticks, 0x01B21DD213814000ULL);

    // Two generators (two processes) differ by node and clock sequence even at the same time.
    QVERIFY(TimeUuidGenerator(exact).next().mid(16) != TimeUuidGenerator(exact).next().mid(16));

    QSet<QString> process;
    for (int i = 0; i < 10000; ++i)
        process.insert(newHistoryId());
    QCOMPARE(process.size(), 10000);
}

void TestPreferences::historyIdsStayDistinctWhenClockGoesBack()
{
    test::FakeClock clock;
    TimeUuidGenerator generator(clock);
    const QString a = generator.next();
    // Sets the clock back five seconds between two ids of the same generator, as a time correction
    // would; the second id must still be a new one.
    clock.setWallMicros(clock.nowMicros() - 5'000'000);
    const QString b = generator.next();
    QVERIFY(a != b);
}

void TestPreferences::pairingKeysAreRandomVersion4()
{
    // Same layout as the history ids, but with version digit 4, the one for random UUIDs: a
    // pairing key carries no time.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString key = newPairingKey();
        QVERIFY2(form.match(key).hasMatch(), qPrintable(key));
        seen.insert(key);
    }
    QCOMPARE(seen.size(), 1000);
}

QTEST_GUILESS_MAIN(TestPreferences)
} // namespace tst_preferences

#include "tst_preferences.moc"
