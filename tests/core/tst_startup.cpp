#include "core/log.h"
#include "core/providers.h"
#include "core/startup/autostart.h"
#include "core/startup/init_app.h"
#include "core/startup/platform.h"
#include "support/fake_native_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

using namespace vv;
using namespace vv::test;

namespace tst_startup {

namespace {
// The settings store as start-up sees it; supplies a marker for persistenceProvider.
const Provider<QString> storeMarkerProvider{QStringLiteral("persistenceProvider"), nullptr};

// Answers with fixed values and no stored security context. The dark theme mode is what turns up
// later as "brightness:ThemeMode.dark" in windowSteps.
class FakeStartupStore final : public StartupStore {
public:
    qint64 port() const override { return 41285; }
    std::optional<StoredSecurityContext> securityContext() const override { return std::nullopt; }
    ThemeMode themeMode() const override { return ThemeMode::dark; }
    void supplyTo(ProviderContainer &c) override
    {
        // stepOrder reads this marker back from the finished container, which shows that supplyTo
        // was called on that very container.
        c.override(storeMarkerProvider, std::make_shared<QString>(QStringLiteral("store")));
    }
};

// The steps from make() capture this object's address, so it must stay alive and in place until
// the start has finished. The defaults describe an ordinary first start: lock free, no other
// instance answering, tray present.
struct Recorder {
    // Names in the order of the calls. The trayAvailable query leaves no entry, so the expected
    // lists don't mention it.
    QStringList steps;
    // When true, every hand-off attempt succeeds, whatever holderAnswersFrom says.
    bool handOff = false;
    // When true, the lock is granted at once and lockTakenFor is not looked at.
    bool lockFree = true;
    // While the lock is taken: how many more attempts find it taken (-1: all of them), and the
    // hand-off attempt from which the holder answers (-1: never).
    int lockTakenFor = -1;
    int holderAnswersFrom = -1;
    // Counts hand-off attempts and is not reset, so a Recorder serves one start only.
    int handOffs = 0;
    bool trayAvailable = true;
    bool trayThrows = false;

    // The window and lock steps are filled in even when desktop is false. If a start without a
    // desktop called one of them, its name would show up in the list and fail the comparison.
    StartupSteps make(bool desktop = true)
    {
        StartupSteps s;
        s.desktop = desktop;
        // A coroutine lambda reaches its captures through the closure object, not through a copy
        // in the coroutine frame. The StartupSteps holding it must therefore outlive the tasks it
        // hands out.
        s.loadPersistence = [this]() -> QCoro::Task<std::shared_ptr<StartupStore>> {
            steps << QStringLiteral("loadPersistence");
            co_return std::make_shared<FakeStartupStore>();
        };
        // Recorded under a name of its own, so the tests can tell a look at the store while
        // another instance holds the lock from the real load under this start's lock.
        s.peekPersistence = [this]() -> std::shared_ptr<StartupStore> {
            steps << QStringLiteral("peek");
            return std::make_shared<FakeStartupStore>();
        };
        // Writes down the requested delay instead of waiting, so the test of the full waiting time
        // finishes at once and a changed delay still breaks the "pause:250" entry.
        s.pause = [this](Millis delay) -> QCoro::Task<void> {
            steps << QStringLiteral("pause:%1").arg(delay.count());
            co_return;
        };
        s.installPluralRules = [this]() -> QCoro::Task<void> {
            steps << QStringLiteral("pluralRules");
            co_return;
        };
        s.handOffToRunningInstance = [this](const StartupStore &) -> QCoro::Task<bool> {
            steps << QStringLiteral("handOff");
            // The attempt number counts from 0: with holderAnswersFrom at 2, attempts 0 and 1
            // return false and the third call returns true.
            const int attempt = handOffs++;
            co_return handOff || (holderAnswersFrom >= 0 && attempt >= holderAnswersFrom);
        };
        s.acquireInstanceLock = [this] {
            steps << QStringLiteral("lock");
            if (lockFree)
                return true;
            // Zero is tested before the count goes down. Starting from 1, the first call lowers it
            // to 0 and returns false, and the second returns true. A value of -1 passes both
            // conditions untouched, so the lock stays taken.
            if (lockTakenFor == 0)
                return true;
            if (lockTakenFor > 0)
                --lockTakenFor;
            return false;
        };
        s.initTray = [this]() -> QCoro::Task<void> {
            steps << QStringLiteral("tray");
            // The name is already recorded here, so a failed tray still appears in the list.
            // Thrown inside a coroutine, the exception is kept in the task and comes out where the
            // task is awaited.
            if (trayThrows)
                throw std::runtime_error("no tray");
            co_return;
        };
        s.trayAvailable = [this] { return trayAvailable; };
        s.initWindowManager = [this] { steps << QStringLiteral("windowManager"); };
        s.applyWindowBrightness = [this](ThemeMode m) { steps << QStringLiteral("brightness:") + textForm(m); };
        s.restoreWindowGeometry = [this] { steps << QStringLiteral("geometry"); };
        s.showWindow = [this] { steps << QStringLiteral("show"); };
        s.setImageCacheLimit = [this] { steps << QStringLiteral("imageCache"); };
        s.setDesktopPageTransition = [this] { steps << QStringLiteral("transition"); };
        s.loadPlatformInfo = [this]() -> QCoro::Task<DeviceInfo> {
            steps << QStringLiteral("platformInfo");
            co_return DeviceInfo{DeviceType::linux, QStringLiteral("Linux")};
        };
        s.loadDynamicColors = [this]() -> QCoro::Task<OptionalDynamicColors> {
            steps << QStringLiteral("dynamicColors");
            co_return std::nullopt;
        };
        return s;
    }
};

// The lock comes before anything that may write the store.
const QStringList beforeHandOff{QStringLiteral("lock"), QStringLiteral("loadPersistence"),
                                QStringLiteral("pluralRules"), QStringLiteral("handOff")};
// One round of a start that finds the lock taken: it reads the store, asks the holder, waits, tries again.
const QStringList waitRound{QStringLiteral("peek"), QStringLiteral("handOff"), QStringLiteral("pause:250"),
                            QStringLiteral("lock")};
// "show" is left out because it depends on the arguments and the tray; the tests insert it between
// this list and containerSteps.
const QStringList windowSteps{QStringLiteral("tray"), QStringLiteral("windowManager"),
                              QStringLiteral("brightness:ThemeMode.dark"), QStringLiteral("geometry")};
// These follow the window steps on a desktop. A start without one skips "transition", so its row
// spells out its own list.
const QStringList containerSteps{QStringLiteral("imageCache"), QStringLiteral("transition"),
                                 QStringLiteral("platformInfo"), QStringLiteral("dynamicColors")};
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The QFETCH
// names and types must match the addColumn calls.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin exact matching: case counts, and so does the prefix, since "--verbose" works
    // but "-verbose" does not, and "-startup" works but "--startup" does not.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{} << false << false;
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << true << false;
        QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")} << true << false;
        QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << false << false;
        QTest::newRow("-verbose") << QStringList{QStringLiteral("-verbose")} << false << false;
        QTest::newRow("/startup") << QStringList{QStringLiteral("/startup")} << false << true;
        QTest::newRow("-startup") << QStringList{QStringLiteral("-startup")} << false << true;
        QTest::newRow("--startup") << QStringList{QStringLiteral("--startup")} << false << false;
        QTest::newRow("/Startup") << QStringList{QStringLiteral("/Startup")} << false << false;
        // "x/startup" ends in a known argument and "-vv" begins with one; neither counts, because
        // whole arguments are compared.
        QTest::newRow("inside a longer argument")
            << QStringList{QStringLiteral("x/startup"), QStringLiteral("-vv")} << false << false;
        // Position doesn't matter and unknown arguments are skipped.
        QTest::newRow("both") << QStringList{QStringLiteral("other"), QStringLiteral("-startup"), QStringLiteral("-v")}
                              << true << true;
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, verbose);
        QFETCH(bool, hidden);
        QCOMPARE(log::levelForArguments(arguments), verbose ? LogLevel::All : LogLevel::Info);
        QCOMPARE(startsHidden(arguments), hidden);
    }

    // A host name made only of spaces is treated like an empty one and gives the fallback alias.
    void defaultAlias_data()
    {
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("alias");
        QTest::newRow("name") << QStringLiteral("studio-desk") << QStringLiteral("studio-desk");
        QTest::newRow("empty") << QString() << QStringLiteral("My Device");
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("My Device");
    }
    void defaultAlias()
    {
        QFETCH(QString, hostName);
        QFETCH(QString, alias);
        QCOMPARE(aliasFromHostName(hostName), alias);
    }

    // Holds only when run on a Linux desktop. The alias depends on the machine's host name, so it
    // is only checked for not being empty.
    void platform()
    {
        QVERIFY(isDesktop());
        QVERIFY(isCurrentPlatformIn({TargetPlatform::macOS, TargetPlatform::windows, TargetPlatform::linux}));
        QVERIFY(!isCurrentPlatformIn({TargetPlatform::android, TargetPlatform::iOS}));
        QCOMPARE(runTask(loadPlatformInfo()), (DeviceInfo{DeviceType::linux, QStringLiteral("Linux")}));
        QVERIFY(!runTask(defaultDeviceAlias()).isEmpty());
    }

    void dynamicColours()
    {
        QCOMPARE(runTask(loadDynamicColors()), OptionalDynamicColors());
        DynamicColorSources failingPalette;
        // The palette is the source that throws; the expected result is the accent colour, so an
        // error in one source must not end the lookup.
        failingPalette.corePalettePrimary = []() -> std::optional<quint32> { throw std::runtime_error("no palette"); };
        failingPalette.accentColor = [] { return std::optional<quint32>(0xFF3366CCu); };
        QCOMPARE(runTask(loadDynamicColors(failingPalette)), OptionalDynamicColors(DynamicColors{0xFF3366CCu}));
    }

    void startUpValuesWithoutOverride_data()
    {
        // The two providers hold different value types, so a row carries a number and the test
        // picks the provider by it.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("device info") << 0 << QStringLiteral("deviceRawInfoProvider not initialized");
        QTest::newRow("dynamic colours") << 1 << QStringLiteral("dynamicColorsProvider not initialized");
    }
    void startUpValuesWithoutOverride()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        ProviderContainer c;
        try {
            if (which == 0)
                c.read(deviceRawInfoProvider);
            else
                c.read(dynamicColorsProvider);
            // Reached only if the read did not throw. An exception of another type would not be
            // caught below and would fail the test too.
            QFAIL("expected an error");
        } catch (const ProviderError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // The argument list alone has a value of its own: empty.
        QCOMPARE(c.read(commandLineArgsProvider), QStringList());
    }

    void stepOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("desktop") << QStringList{} << true << true
                                 << beforeHandOff + windowSteps + QStringList{QStringLiteral("show")} + containerSteps;
        // Only "show" drops out; the tray, window manager, brightness and geometry steps still run
        // for a hidden start.
        QTest::newRow("desktop, /startup: hidden")
            << QStringList{QStringLiteral("/startup")} << true << true << beforeHandOff + windowSteps + containerSteps;
        // Staying hidden takes both the argument and an available tray, so without the tray the
        // list equals that of a plain desktop start.
        QTest::newRow("-startup without a tray: shown")
            << QStringList{QStringLiteral("-startup")} << true << false
            << beforeHandOff + windowSteps + QStringList{QStringLiteral("show")} + containerSteps;
        // No lock, hand-off, window or transition step is expected, although the Recorder supplies
        // them all.
        QTest::newRow("not a desktop") << QStringList{} << false << true
                                       << QStringList{QStringLiteral("loadPersistence"), QStringLiteral("pluralRules"),
                                                      QStringLiteral("imageCache"), QStringLiteral("platformInfo"),
                                                      QStringLiteral("dynamicColors")};
    }
    void stepOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, desktop);
        QFETCH(bool, trayAvailable);
        QFETCH(QStringList, expected);
        Recorder r;
        r.trayAvailable = trayAvailable;
        // The temporary steps live until the end of this statement, which is long enough because
        // runTask returns the task's finished result.
        auto container = runTask(initApp(arguments, r.make(desktop)));
        QVERIFY(container);
        QCOMPARE(r.steps, expected);
        QCOMPARE(container->read(storeMarkerProvider), QStringLiteral("store"));
        QCOMPARE(container->read(deviceRawInfoProvider), (DeviceInfo{DeviceType::linux, QStringLiteral("Linux")}));
        QCOMPARE(container->read(commandLineArgsProvider), arguments);
        QCOMPARE(container->read(dynamicColorsProvider), OptionalDynamicColors());
        log::setRootLevel(LogLevel::Info);
    }

    // The lock is free in this row, yet the start still asks for a running instance after taking
    // it, and an answer ends the start before any window step.
    void secondStartBuildsNothing_data()
    {
        QTest::addColumn<bool>("handOff");
        QTest::addColumn<bool>("lockFree");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("running instance answered") << true << true << beforeHandOff;
    }
    void secondStartBuildsNothing()
    {
        QFETCH(bool, handOff);
        QFETCH(bool, lockFree);
        QFETCH(QStringList, expected);
        Recorder r;
        r.handOff = handOff;
        r.lockFree = lockFree;
        // Must exist before initApp runs, as the record count below covers the whole start.
        LogCapture logs;
        auto container = runTask(initApp({}, r.make()));
        // An empty container is how initApp reports that another instance took over; a failure
        // comes out as an exception instead.
        QVERIFY(!container);
        QCOMPARE(r.steps, expected);
        QCOMPARE(logs.records.size(), 1);
        QCOMPARE(logs.records[0].level, LogLevel::Info);
        QCOMPARE(logs.records[0].loggerName, QStringLiteral("Init"));
    }

    // The lock stays taken and its holder never answers: the start fails, saying why, so that it
    // ends with an error rather than as if it had handed over to a running window.
    void startThatNeverReachesTheHolderFails()
    {
        Recorder r;
        r.handOff = false;
        r.lockFree = false;
        auto outcome = runTaskOutcome(initApp({}, r.make()));
        // Index 1 is the error alternative, whose text is read on the next line.
        QCOMPARE(outcome.index(), size_t(1));
        QCOMPARE(log::describe(std::get<1>(outcome)),
                 QStringLiteral("Another instance holds the instance lock and did not answer within 20 s"));
        QStringList allRounds{QStringLiteral("lock")};
        // Each round adds one 250 ms pause, and 20 s of such pauses are 80 rounds. The count comes
        // from the constant, but the delay and the 20 s are written out in this test's
        // expectations, so a change to the timing has to be carried through to them. The last
        // entry is a lock attempt: after it fails there is no further peek.
        for (int i = 0; i < lockHolderAttempts; ++i)
            allRounds += waitRound;
        QCOMPARE(r.steps, allRounds);
    }

    // Started in the same moment as another: nothing is written to the store until the lock is
    // this start's; the holder is asked to show itself once its server answers.
    void startThatFindsTheLockTakenWaits_data()
    {
        QTest::addColumn<int>("lockTakenFor");
        QTest::addColumn<int>("holderAnswersFrom");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QStringList>("expected");
        // waitRound ends with a lock attempt of its own. That is why every row begins with a
        // single "lock", and why the row that gets the lock later adds beforeHandOff without its
        // first entry.
        const QStringList first{QStringLiteral("lock")};
        // An answer to the first request ends the start: no pause, no second lock attempt and no
        // loadPersistence.
        QTest::newRow("holder answers at once")
            << -1 << 0 << false << first + QStringList{QStringLiteral("peek"), QStringLiteral("handOff")};
        // Attempts 0 and 1 go unanswered and cost a full round each; attempt 2 is answered, so the
        // third round stops after "handOff".
        QTest::newRow("holder answers once its server is up")
            << -1 << 2 << false
            << first + waitRound + waitRound + QStringList{QStringLiteral("peek"), QStringLiteral("handOff")};
        // The holder ended before it answered: this start takes the lock and goes on as the only one.
        QTest::newRow("holder went away") << 1 << -1 << true
                                          << first + waitRound + beforeHandOff.mid(1) + windowSteps
                                                 + QStringList{QStringLiteral("show")} + containerSteps;
    }
    void startThatFindsTheLockTakenWaits()
    {
        QFETCH(int, lockTakenFor);
        QFETCH(int, holderAnswersFrom);
        QFETCH(bool, built);
        QFETCH(QStringList, expected);
        Recorder r;
        // Has to be false, or the lock would be granted at once and lockTakenFor would have no
        // effect.
        r.lockFree = false;
        r.lockTakenFor = lockTakenFor;
        r.holderAnswersFrom = holderAnswersFrom;
        auto container = runTask(initApp({}, r.make()));
        QCOMPARE(bool(container), built);
        QCOMPARE(r.steps, expected);
    }

    // A tray that cannot be set up is not fatal: the container is still built, the window is still
    // shown, and the exception's text ends up in the log line.
    void trayFailureIsLoggedAndStartGoesOn()
    {
        Recorder r;
        r.trayThrows = true;
        LogCapture logs;
        auto container = runTask(initApp({}, r.make()));
        QVERIFY(container);
        QVERIFY(r.steps.contains(QStringLiteral("show")));
        QVERIFY(logs.lines(QStringLiteral("Init")).contains(QStringLiteral("Initializing tray failed: no tray")));
    }

    void verboseSetsRootLevel()
    {
        Recorder r;
        runTask(initApp({QStringLiteral("--verbose")}, r.make()));
        QCOMPARE(log::rootLevel(), LogLevel::All);
        // The level set by "--verbose" would otherwise carry over into the tests that follow.
        log::setRootLevel(LogLevel::Info);
    }

    void persistenceFailureEndsStart()
    {
        Recorder r;
        StartupSteps s = r.make();
        // Replaces the recording version and writes no name, so "lock" is the only entry left.
        // Nothing later may run once the store fails to load.
        s.loadPersistence = []() -> QCoro::Task<std::shared_ptr<StartupStore>> {
            throw std::runtime_error("cannot open preferences");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of travelling through the returned task.
            co_return std::shared_ptr<StartupStore>();
        };
        // The exception must pass through initApp with its type intact.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(initApp({}, s)));
        QCOMPARE(r.steps, QStringList{QStringLiteral("lock")});
    }

    void autostart_data()
    {
        QTest::addColumn<QVariant>("registered"); // the host's answer; invalid: an error
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("changeReplyFails");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("methods");
        // The current state is asked for first, and the change is sent only if that state differs
        // from the wanted one. The expected method lists therefore have one entry or two.
        const QString ask = QString(native::launchAtLoginIsEnabled);
        const QString change = QString(native::launchAtLoginEnable);
        QTest::newRow("already on") << QVariant(true) << true << false << true << QStringList{ask};
        QTest::newRow("already off") << QVariant(false) << false << false << true << QStringList{ask};
        // A successful reply without a value is read as "off", which already matches the wanted
        // state, so no change is sent.
        QTest::newRow("no value counts as off") << QVariant() << false << false << true << QStringList{ask};
        QTest::newRow("switch on") << QVariant(false) << true << false << true << QStringList{ask, change};
        QTest::newRow("switch off") << QVariant(true) << false << false << true << QStringList{ask, change};
        // The host's refusal gives the result false, and both calls have still been made.
        QTest::newRow("change refused") << QVariant(false) << true << true << false << QStringList{ask, change};
    }
    void autostart()
    {
        QFETCH(QVariant, registered);
        QFETCH(bool, enable);
        QFETCH(bool, changeReplyFails);
        QFETCH(bool, result);
        QFETCH(QStringList, methods);
        FakeNativeChannel channel;
        channel.setReply(QString(native::launchAtLoginIsEnabled), NativeReply::withValue(registered));
        // A reply is prepared even for rows that should not ask for a change; the comparison of
        // methods is what shows the call was not made.
        channel.setReply(QString(native::launchAtLoginEnable),
                         changeReplyFails
                             ? NativeReply::failure(QString(native::launchAtLoginFailed), QStringLiteral("read-only"))
                             : NativeReply::withValue());
        LogCapture logs;
        QCOMPARE(runTask(syncAutoStart(channel, enable)), result);
        QCOMPARE(channel.methods(), methods);
        // A second call exists only in the rows with two methods, so its argument can be read only
        // there.
        if (methods.size() == 2)
            QCOMPARE(channel.calls[1].arguments.toMap().value(QStringLiteral("enable")), QVariant(enable));
        // The error line must appear exactly when the result is false, so a successful run that
        // logs it fails as well.
        QCOMPARE(logs.lines(QStringLiteral("AutoStartHelper")).contains(QStringLiteral("Could not init auto start")),
                 !result);
    }

    void autostartWithoutHostSupportFails()
    {
        FakeNativeChannel channel; // every method: not implemented
        LogCapture logs;
        // When the question itself fails, the state is unknown and the result is false at once;
        // the enable call is not tried.
        QCOMPARE(runTask(syncAutoStart(channel, true)), false);
        QCOMPARE(channel.methods(), QStringList{QString(native::launchAtLoginIsEnabled)});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStartup)
} // namespace tst_startup

#include "tst_startup.moc"
