#include "core/oneshot.h"
#include "core/prefs/json_file_store.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "support/fake_persistence.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_config.h"
#include "core/tls/security_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vv;

namespace tst_settings {

using SettingsCheck = std::function<bool(const SettingsState &)>;
using SettingsCall = std::function<QCoro::Task<void>(SettingsNotifier &)>;
using OptionalPref = std::optional<PrefValue>;

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void migration_data();
    void migration();
    void unopenableStoreEndsStartUp();
    void realIdentityIsCheckedAndRenewed();
    void gettersReadWithRanges_data();
    void gettersReadWithRanges();
    void setterNormalisation_data();
    void setterNormalisation();
    void localeSwitchesBeforeStoring();
    void lastLocaleChoiceWinsOverOneStillLoading();
    void failedWritePublishesNothing();
    void overlappingSettersOfDifferentFieldsBothSurvive();
    void lastKeepAwakeWritesSecondsFirst();
    void providersNeedPersistenceAndShareIt();
    void clearReallyClears();
    void clearOvertakingAWriteLeavesNothingBehind();
};

namespace {
const QString validCert = QStringLiteral("CERT-A");
StoredSecurityContext validIdentity(const QString &cert)
{
    return {QStringLiteral("key-of-") + cert, cert, QStringLiteral("fp-of-") + cert};
}

// Identity functions of the test: an identity is whole when key and fingerprint name its cert.
struct Hooks {
    std::shared_ptr<test::FakePreferencesStore> store;
    QList<std::optional<QString>> localeCalls{};
    int generated = 0;

    PersistenceHooks make()
    {
        PersistenceHooks h;
        h.openStore = [this] {
            // The loader owns what it opens; the test keeps watching the same map.
            return std::make_unique<Proxy>(store);
        };
        h.applyStoredLocale = [this](std::optional<QString> tag) -> QCoro::Task<void> {
            localeCalls << tag;
            co_return;
        };
        h.generateIdentity = [this] { return validIdentity(QStringLiteral("CERT-NEW-%1").arg(++generated)); };
        h.identityProblem = [](const StoredSecurityContext &c) -> std::optional<QString> {
            if (c.certificateHash != QStringLiteral("fp-of-") + c.certificate)
                return QStringLiteral("fingerprint is not the certificate's");
            if (c.privateKey != QStringLiteral("key-of-") + c.certificate)
                return QStringLiteral("key does not belong to the certificate");
            return std::nullopt;
        };
        h.defaultAlias = []() -> QCoro::Task<QString> { co_return QStringLiteral("Test Machine"); };
        return h;
    }

    // Forwards to the shared fake so the test can inspect it after loading.
    class Proxy final : public PreferencesStore {
    public:
        explicit Proxy(std::shared_ptr<test::FakePreferencesStore> s) : s_(std::move(s)) {}
        const PrefMap &values() const override { return s_->values(); }
        QCoro::Task<void> setValue(QString key, PrefValue value) override { return s_->setValue(key, value); }
        QCoro::Task<void> remove(QString key) override { return s_->remove(key); }
        QCoro::Task<void> update(PrefMap values, QStringList removed) override { return s_->update(values, removed); }
        QCoro::Task<void> clear() override { return s_->clear(); }

    private:
        std::shared_ptr<test::FakePreferencesStore> s_;
    };
};

PrefMap withIdentity(PrefMap m)
{
    const auto id = validIdentity(validCert);
    m.insert(prefkey::key, id.privateKey);
    m.insert(prefkey::cert, id.certificate);
    m.insert(prefkey::fingerprint, id.certificateHash);
    m.insert(prefkey::alias, QStringLiteral("Desk"));
    return m;
}

SettingsNotifier::LocaleSwitch noLocale()
{
    return [](std::optional<AppLocale>) -> QCoro::Task<void> { co_return; };
}

FavoriteDevice favorite(const QString &fp)
{
    FavoriteDevice f;
    f.id = QStringLiteral("id-") + fp;
    f.fingerprint = fp;
    f.ip = QStringLiteral("192.168.1.2");
    f.port = 41285;
    f.alias = fp;
    return f;
}
} // namespace

void TestSettings::migration_data()
{
    QTest::addColumn<PrefMap>("initial");
    QTest::addColumn<QStringList>("written"); // keys written, in order
    QTest::addColumn<OptionalPref>("port");   // stored afterwards; none: absent
    QTest::addColumn<qint64>("readPort");
    QTest::addColumn<bool>("portMigrated");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<OptionalPref>("welcome");
    QTest::addColumn<bool>("newIdentity");

    const QStringList identityKeys{prefkey::key, prefkey::cert, prefkey::fingerprint};
    const auto v = [](qint64 version, PrefMap extra = {}) {
        extra.insert(prefkey::version, version);
        return withIdentity(extra);
    };
    const OptionalPref none;

    QTest::newRow("first start") << PrefMap{}
                                 << (QStringList{prefkey::version, prefkey::primaryColor, prefkey::welcomeCompleted}
                                     + identityKeys + QStringList{prefkey::alias})
                                 << none << qint64(41285) << false << qint64(2) << OptionalPref(false) << true;
    QTest::newRow("v1 old default port") << v(1, {{prefkey::port, qint64(49285)}})
                                         << QStringList{prefkey::welcomeCompleted, prefkey::port, prefkey::version}
                                         << OptionalPref(qint64(41285)) << qint64(41285) << true << qint64(2)
                                         << OptionalPref(true) << false;
    QTest::newRow("v1 own port") << v(1, {{prefkey::port, qint64(8080)}, {prefkey::locale, QStringLiteral("zh-Hant")}})
                                 << QStringList{prefkey::welcomeCompleted, prefkey::version}
                                 << OptionalPref(qint64(8080)) << qint64(8080) << false << qint64(2)
                                 << OptionalPref(true) << false;
    QTest::newRow("v1 without port") << v(1) << QStringList{prefkey::welcomeCompleted, prefkey::port, prefkey::version}
                                     << OptionalPref(qint64(41285)) << qint64(41285) << true << qint64(2)
                                     << OptionalPref(true) << false;
    QTest::newRow("v0 counts as old") << v(0, {{prefkey::welcomeCompleted, false}})
                                      << QStringList{prefkey::port, prefkey::version} << OptionalPref(qint64(41285))
                                      << qint64(41285) << true << qint64(2) << OptionalPref(false) << false;
    QTest::newRow("v3 untouched") << v(3, {{prefkey::port, qint64(49285)}, {prefkey::welcomeCompleted, true}})
                                  << QStringList{} << OptionalPref(qint64(49285)) << qint64(49285) << false << qint64(3)
                                  << OptionalPref(true) << false;
    QTest::newRow("v2 without welcome flag") << v(2) << QStringList{prefkey::welcomeCompleted} << none << qint64(41285)
                                             << false << qint64(2) << OptionalPref(true) << false;
    QTest::newRow("v2 welcome false") << v(2, {{prefkey::welcomeCompleted, false}}) << QStringList{} << none
                                      << qint64(41285) << false << qint64(2) << OptionalPref(false) << false;

    PrefMap noCert = v(2, {{prefkey::welcomeCompleted, true}});
    noCert.remove(prefkey::cert);
    QTest::newRow("certificate missing") << noCert << identityKeys << none << qint64(41285) << false << qint64(2)
                                         << OptionalPref(true) << true;
    PrefMap wrongFingerprint = v(2, {{prefkey::welcomeCompleted, true}});
    wrongFingerprint.insert(prefkey::fingerprint, QStringLiteral("fp-of-CERT-OTHER"));
    QTest::newRow("fingerprint not the certificate's") << wrongFingerprint << identityKeys << none << qint64(41285)
                                                       << false << qint64(2) << OptionalPref(true) << true;
    PrefMap wrongKey = v(2, {{prefkey::welcomeCompleted, true}});
    wrongKey.insert(prefkey::key, QStringLiteral("key-of-CERT-OTHER"));
    QTest::newRow("key not the certificate's")
        << wrongKey << identityKeys << none << qint64(41285) << false << qint64(2) << OptionalPref(true) << true;
}

void TestSettings::migration()
{
    QFETCH(PrefMap, initial);
    QFETCH(QStringList, written);
    QFETCH(OptionalPref, port);
    QFETCH(qint64, readPort);
    QFETCH(bool, portMigrated);
    QFETCH(qint64, version);
    QFETCH(OptionalPref, welcome);
    QFETCH(bool, newIdentity);

    test::LogCapture capture;
    Hooks hooks{std::make_shared<test::FakePreferencesStore>(initial)};
    const auto service = test::runTask(loadPersistence(hooks.make()));
    const auto &store = *hooks.store;

    QCOMPARE(store.writtenKeys(), written);
    QCOMPARE(store.value(prefkey::port), port);
    QCOMPARE(service->getPort(), readPort);
    QCOMPARE(service->portMigrated(), portMigrated);
    QCOMPARE(store.getInt(prefkey::version), std::optional<qint64>(version));
    QCOMPARE(store.value(prefkey::welcomeCompleted), welcome);
    QCOMPARE(hooks.localeCalls,
             QList<std::optional<QString>>{initial.contains(prefkey::locale) ? store.getString(prefkey::locale)
                                                                             : std::nullopt});

    const StoredSecurityContext identity = service->getSecurityContext();
    QCOMPARE(identity == validIdentity(QStringLiteral("CERT-NEW-1")), newIdentity);
    QCOMPARE(hooks.generated, newIdentity ? 1 : 0);
    if (!newIdentity)
        QCOMPARE(identity, validIdentity(validCert));
    // A broken identity that was present is worth a warning; a missing one on a first start is not.
    const bool wasPresent = initial.contains(prefkey::cert) && initial.contains(prefkey::key);
    QCOMPARE(capture.records.size(), newIdentity && wasPresent ? 1 : 0);
    if (!capture.records.isEmpty()) {
        QCOMPARE(capture.records.first().level, LogLevel::Warning);
        QCOMPARE(capture.records.first().loggerName, QStringLiteral("Init"));
    }

    if (initial.isEmpty()) {
        QCOMPARE(store.getInt(prefkey::primaryColor), std::optional<qint64>(0xFFE64A19));
        QCOMPARE(service->getAlias(), QStringLiteral("Test Machine"));
    } else {
        QCOMPARE(service->getAlias(), QStringLiteral("Desk"));
    }
}

void TestSettings::unopenableStoreEndsStartUp()
{
    test::LogCapture capture;
    Hooks hooks;
    PersistenceHooks h = hooks.make();
    h.openStore = []() -> std::unique_ptr<PreferencesStore> {
        throw PreferencesOpenError("malformed preferences: not a preferences document (/x/preferences.json)");
    };
    const auto outcome = test::runTaskOutcome(loadPersistence(h));
    QCOMPARE(outcome.index(), size_t(1));
    QCOMPARE(hooks.localeCalls.size(), 0); // nothing else ran
    QCOMPARE(capture.records.size(), 1);
    QCOMPARE(capture.records.first().level, LogLevel::Warning);
    QCOMPARE(capture.records.first().loggerName, QStringLiteral("Init"));
    QVERIFY(capture.records.first().error->contains(QStringLiteral("/x/preferences.json")));
}

// With the real TLS functions: a stored identity whose fingerprint is not its certificate's is
// kept in an owner-only backup and replaced by one that loads, which stays on the next start; an
// upper-case fingerprint is the same identity; values that cannot be read stop the start untouched.
void TestSettings::realIdentityIsCheckedAndRenewed()
{
    test::TempConfig config;
    test::LogCapture capture;
    const auto alias = []() -> QCoro::Task<QString> { co_return QStringLiteral("Box"); };
    const auto locale = [](std::optional<QString>) -> QCoro::Task<void> { co_return; };
    PersistenceHooks hooks = standardPersistenceHooks();
    hooks.defaultAlias = alias;
    hooks.applyStoredLocale = locale;
    const QString path = JsonFilePreferencesStore::defaultPath();
    const auto store = [&path] { return JsonFilePreferencesStore::open(path); };
    const auto backups = [&path] {
        return QDir(QFileInfo(path).absolutePath())
            .entryInfoList({QStringLiteral("identity-backup-*.json")}, QDir::Files);
    };

    StoredSecurityContext first = test::runTask(loadPersistence(hooks))->getSecurityContext();
    QVERIFY(loadSecurityContext(first));
    QVERIFY(QFile::exists(path));
    QCOMPARE(test::runTask(loadPersistence(hooks))->getSecurityContext(), first);
    QCOMPARE(capture.records.size(), 0);

    // Upper case: the same identity, nothing replaced.
    test::runTask(store()->setString(prefkey::fingerprint, first.certificateHash.toUpper()));
    QCOMPARE(test::runTask(loadPersistence(hooks))->getSecurityContext().certificate, first.certificate);
    QCOMPARE(capture.records.size(), 0);
    QVERIFY(backups().isEmpty());

    // Unreadable: the start stops, naming the store, and the values stay as they were.
    test::runTask(store()->setString(prefkey::cert, first.certificate.left(300)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const auto refused = test::runTaskOutcome(loadPersistence(hooks));
    QCOMPARE(refused.index(), size_t(1));
    QVERIFY(log::describe(std::get<1>(refused)).contains(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    QVERIFY(backups().isEmpty());

    // Provably mismatched: backed up, then replaced.
    test::runTask(store()->setString(prefkey::cert, first.certificate));
    const QString otherFingerprint(40, QLatin1Char('0'));
    test::runTask(store()->setString(prefkey::fingerprint, otherFingerprint));
    const StoredSecurityContext renewed = test::runTask(loadPersistence(hooks))->getSecurityContext();
    QVERIFY(renewed.certificate != first.certificate);
    QVERIFY(loadSecurityContext(renewed));
    QCOMPARE(capture.records.size(), 1);
    QCOMPARE(capture.records.first().level, LogLevel::Warning);
    const QFileInfoList kept = backups();
    QCOMPARE(kept.size(), 1);
    QVERIFY(capture.records.first().error && capture.records.first().error->contains(kept.first().absoluteFilePath()));
    QCOMPARE(
        kept.first().permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
        QFileDevice::Permissions());
    QFile backup(kept.first().absoluteFilePath());
    QVERIFY(backup.open(QIODevice::ReadOnly));
    const QJsonObject old = QJsonDocument::fromJson(backup.readAll()).object();
    QCOMPARE(old.value(prefkey::key).toString(), first.privateKey);
    QCOMPARE(old.value(prefkey::cert).toString(), first.certificate);
    QCOMPARE(old.value(prefkey::fingerprint).toString(), otherFingerprint);
    QCOMPARE(test::runTask(loadPersistence(hooks))->getSecurityContext(), renewed);
}

void TestSettings::gettersReadWithRanges_data()
{
    QTest::addColumn<PrefMap>("stored");
    QTest::addColumn<SettingsCheck>("check");
    QTest::newRow("defaults") << PrefMap{} << SettingsCheck([](const SettingsState &s) {
        return s.deviceName == QStringLiteral("My Device") && s.port == 41285 && s.multicastScan && s.mdnsScan
               && s.multicastGroup == QStringLiteral("224.0.0.192") && !s.multicastPort && s.fullNetScan
               && !s.scanIpRange && s.themeMode == ThemeMode::system && !s.primaryColor && !s.locale && s.autostart
               && s.closeToTray && s.historyDepth == 200 && s.saveHistory && !s.blockUnpaired && !s.hideUnpaired
               && s.confirmPowerActions && s.allowWakeOnLan && s.hideDeviceTypes == 0;
    });
    QTest::newRow("port 0") << PrefMap{{prefkey::port, qint64(0)}}
                            << SettingsCheck([](const SettingsState &s) { return s.port == 41285; });
    QTest::newRow("port 70000") << PrefMap{{prefkey::port, qint64(70000)}}
                                << SettingsCheck([](const SettingsState &s) { return s.port == 41285; });
    QTest::newRow("port 65535") << PrefMap{{prefkey::port, qint64(65535)}}
                                << SettingsCheck([](const SettingsState &s) { return s.port == 65535; });
    QTest::newRow("port as text") << PrefMap{{prefkey::port, QStringLiteral("8080")}}
                                  << SettingsCheck([](const SettingsState &s) { return s.port == 41285; });
    QTest::newRow("multicast port 0") << PrefMap{{prefkey::multicastPort, qint64(0)}}
                                      << SettingsCheck([](const SettingsState &s) { return !s.multicastPort; });
    QTest::newRow("theme Dark") << PrefMap{{prefkey::themeMode, QStringLiteral("Dark")}}
                                << SettingsCheck(
                                       [](const SettingsState &s) { return s.themeMode == ThemeMode::system; });
    QTest::newRow("theme dark") << PrefMap{{prefkey::themeMode, QStringLiteral("dark")}}
                                << SettingsCheck([](const SettingsState &s) { return s.themeMode == ThemeMode::dark; });
    QTest::newRow("colour") << PrefMap{{prefkey::primaryColor, qint64(0xFF112233)}}
                            << SettingsCheck([](const SettingsState &s) { return s.primaryColor == 0xFF112233u; });
    QTest::newRow("locale zh-Hant") << PrefMap{{prefkey::locale, QStringLiteral("zh-Hant")}}
                                    << SettingsCheck(
                                           [](const SettingsState &s) { return s.locale == AppLocale::zhHant; });
    QTest::newRow("locale unknown") << PrefMap{{prefkey::locale, QStringLiteral("xx")}}
                                    << SettingsCheck([](const SettingsState &s) { return !s.locale; });
    QTest::newRow("history depth as stored")
        << PrefMap{{prefkey::historyDepth, qint64(5)}}
        << SettingsCheck([](const SettingsState &s) { return s.historyDepth == 5; });
}

void TestSettings::gettersReadWithRanges()
{
    QFETCH(PrefMap, stored);
    QFETCH(SettingsCheck, check);
    test::FakePersistence p(stored);
    SettingsNotifier notifier(*p.service, noLocale());
    QVERIFY2(check(notifier.state()), qPrintable(notifier.state().toString()));
    QCOMPARE(p.store->writeCount(), 0); // reading rewrites nothing
}

void TestSettings::setterNormalisation_data()
{
    QTest::addColumn<SettingsCall>("call");
    QTest::addColumn<QString>("key");
    QTest::addColumn<OptionalPref>("stored"); // none: the key is removed
    QTest::addColumn<SettingsCheck>("published");

    QTest::newRow("port 0") << SettingsCall([](SettingsNotifier &n) { return n.setPort(0); }) << prefkey::port
                            << OptionalPref(qint64(41285))
                            << SettingsCheck([](const SettingsState &s) { return s.port == 41285; });
    QTest::newRow("port 70000") << SettingsCall([](SettingsNotifier &n) { return n.setPort(70000); }) << prefkey::port
                                << OptionalPref(qint64(41285))
                                << SettingsCheck([](const SettingsState &s) { return s.port == 41285; });
    QTest::newRow("port 8080") << SettingsCall([](SettingsNotifier &n) { return n.setPort(8080); }) << prefkey::port
                               << OptionalPref(qint64(8080))
                               << SettingsCheck([](const SettingsState &s) { return s.port == 8080; });
    QTest::newRow("multicast port 0") << SettingsCall([](SettingsNotifier &n) { return n.setMulticastPort(0); })
                                      << prefkey::multicastPort << OptionalPref()
                                      << SettingsCheck([](const SettingsState &s) { return !s.multicastPort; });
    QTest::newRow("multicast port 5353") << SettingsCall([](SettingsNotifier &n) { return n.setMulticastPort(5353); })
                                         << prefkey::multicastPort << OptionalPref(qint64(5353))
                                         << SettingsCheck(
                                                [](const SettingsState &s) { return s.multicastPort == 5353; });
    QTest::newRow("scan range none") << SettingsCall([](SettingsNotifier &n) { return n.setScanIpRange(std::nullopt); })
                                     << prefkey::scanIpRange << OptionalPref()
                                     << SettingsCheck([](const SettingsState &s) { return !s.scanIpRange; });
    QTest::newRow("theme dark") << SettingsCall([](SettingsNotifier &n) { return n.setThemeMode(ThemeMode::dark); })
                                << prefkey::themeMode << OptionalPref(QStringLiteral("dark"))
                                << SettingsCheck([](const SettingsState &s) { return s.themeMode == ThemeMode::dark; });
    QTest::newRow("colour none") << SettingsCall([](SettingsNotifier &n) { return n.setPrimaryColor(std::nullopt); })
                                 << prefkey::primaryColor << OptionalPref()
                                 << SettingsCheck([](const SettingsState &s) { return !s.primaryColor; });
    QTest::newRow("colour") << SettingsCall([](SettingsNotifier &n) { return n.setPrimaryColor(0xFFE64A19); })
                            << prefkey::primaryColor << OptionalPref(qint64(0xFFE64A19))
                            << SettingsCheck([](const SettingsState &s) { return s.primaryColor == 0xFFE64A19u; });
    QTest::newRow("hide mac and this device")
        << SettingsCall([](SettingsNotifier &n) {
               return n.setHideDeviceTypes({DeviceType::mac, DeviceType::thisDevice});
           })
        << prefkey::hideDeviceTypes << OptionalPref(qint64(68))
        << SettingsCheck([](const SettingsState &s) { return s.hideDeviceTypes == 68; });
    QTest::newRow("history depth 5 unchanged")
        << SettingsCall([](SettingsNotifier &n) { return n.setHistoryDepth(5); }) << prefkey::historyDepth
        << OptionalPref(qint64(5)) << SettingsCheck([](const SettingsState &s) { return s.historyDepth == 5; });
    QTest::newRow("device name") << SettingsCall([](SettingsNotifier &n) {
        return n.setDeviceName(QStringLiteral(" Lab "));
    }) << prefkey::alias << OptionalPref(QStringLiteral(" Lab "))
                                 << SettingsCheck(
                                        [](const SettingsState &s) { return s.deviceName == QStringLiteral(" Lab "); });
    QTest::newRow("block unpaired") << SettingsCall([](SettingsNotifier &n) { return n.setBlockUnpaired(true); })
                                    << prefkey::blockUnpaired << OptionalPref(true)
                                    << SettingsCheck([](const SettingsState &s) { return s.blockUnpaired; });
}

void TestSettings::setterNormalisation()
{
    QFETCH(SettingsCall, call);
    QFETCH(QString, key);
    QFETCH(OptionalPref, stored);
    QFETCH(SettingsCheck, published);
    // Every removable key starts present, so a removal shows.
    test::FakePersistence p({{prefkey::multicastPort, qint64(6000)},
                             {prefkey::scanIpRange, QStringLiteral("10.0.0.1-10.0.0.9")},
                             {prefkey::primaryColor, qint64(0xFF000000)}});
    SettingsNotifier notifier(*p.service, noLocale());
    const SettingsState before = notifier.state();
    QSignalSpy spy(&notifier, &Notifier::changed);
    test::runTask(call(notifier));
    QCOMPARE(p.store->value(key), stored);
    QCOMPARE(p.store->writtenKeys(), QStringList{key});
    QCOMPARE(spy.size(), 1);
    QVERIFY2(published(notifier.state()), qPrintable(notifier.state().toString()));
    // Only the one field changed: rebuilding from the store agrees with what was published.
    QCOMPARE(notifier.state(), SettingsNotifier::buildSettingsState(*p.service));
    QVERIFY(notifier.state() != before || stored == p.store->value(key));
}

void TestSettings::localeSwitchesBeforeStoring()
{
    test::FakePersistence p;
    QList<std::optional<AppLocale>> switched;
    int storedWhenSwitched = -1;
    SettingsNotifier notifier(*p.service, [&](std::optional<AppLocale> l) -> QCoro::Task<void> {
        switched << l;
        storedWhenSwitched = p.store->writeCount();
        co_return;
    });
    test::runTask(notifier.setLocale(AppLocale::zhHant));
    QCOMPARE(storedWhenSwitched, 0);
    QCOMPARE(p.store->getString(prefkey::locale), std::optional<QString>(QStringLiteral("zh-Hant")));
    QCOMPARE(notifier.state().locale, std::optional<AppLocale>(AppLocale::zhHant));
    test::runTask(notifier.setLocale(std::nullopt));
    QVERIFY(!p.store->contains(prefkey::locale));
    QCOMPARE(notifier.state().locale, std::nullopt);
    QCOMPARE(switched, (QList<std::optional<AppLocale>>{AppLocale::zhHant, std::nullopt}));
}

void TestSettings::lastLocaleChoiceWinsOverOneStillLoading()
{
    test::FakePersistence p;
    OneShot<bool> germanLoaded; // French is at hand
    SettingsNotifier notifier(*p.service, [&](std::optional<AppLocale> l) -> QCoro::Task<void> {
        if (l == AppLocale::de)
            co_await germanLoaded;
    });
    const auto german = test::launch(notifier.setLocale(AppLocale::de));
    test::runTask(notifier.setLocale(AppLocale::fr));
    germanLoaded.send(true);
    QVERIFY(test::waitUntil([&] { return *german; }));
    test::settle();
    QCOMPARE(p.store->getString(prefkey::locale), std::optional<QString>(QStringLiteral("fr")));
    QCOMPARE(notifier.state().locale, std::optional<AppLocale>(AppLocale::fr));
}

void TestSettings::failedWritePublishesNothing()
{
    test::FakePersistence p;
    SettingsNotifier notifier(*p.service, noLocale());
    QSignalSpy spy(&notifier, &Notifier::changed);
    p.store->failNextWrites(1);
    const auto outcome = test::runTaskOutcome(notifier.setPort(8080));
    QCOMPARE(outcome.index(), size_t(1));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(notifier.state().port, qint64(41285));
    // The next write goes through as usual.
    test::runTask(notifier.setPort(8081));
    QCOMPARE(notifier.state().port, qint64(8081));
}

void TestSettings::overlappingSettersOfDifferentFieldsBothSurvive()
{
    test::FakePersistence p;
    SettingsNotifier notifier(*p.service, noLocale());
    QList<SettingsState> seen;
    connect(&notifier, &Notifier::changed, this, [&] { seen << notifier.state(); });
    p.store->holdWrites(true);
    auto a = notifier.setPort(8080);
    auto b = notifier.setDeviceName(QStringLiteral("Lab"));
    QCOMPARE(seen.size(), 0); // nothing published before it is stored
    p.store->release();
    test::runTask(std::move(a));
    test::runTask(std::move(b));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.first().port, qint64(8080));
    QCOMPARE(notifier.state().port, qint64(8080));
    QCOMPARE(notifier.state().deviceName, QStringLiteral("Lab"));
}

void TestSettings::lastKeepAwakeWritesSecondsFirst()
{
    test::FakePersistence p;
    QCOMPARE(p.service->getLastKeepAwake(), (LastKeepAwake{false, 1800}));
    test::runTask(p.service->setLastKeepAwake(true, 7200));
    QCOMPARE(p.store->writtenKeys(), (QStringList{prefkey::lastKeepAwakeSeconds, prefkey::lastKeepAwakeHours}));
    QCOMPARE(p.service->getLastKeepAwake(), (LastKeepAwake{true, 7200}));
}

void TestSettings::providersNeedPersistenceAndShareIt()
{
    ProviderContainer empty;
    try {
        empty.read(powerHistoryProvider);
        QFAIL("read without persistence");
    } catch (const ProviderError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("persistenceProvider not initialized"));
    }
    test::FakePersistence p({{prefkey::saveHistory, false}});
    ProviderContainer c;
    c.override(persistenceProvider, p.service);
    PowerHistoryNotifier &history = c.read(powerHistoryProvider);
    QCOMPARE(&c.read(settingsProvider).persistence(), p.service.get());
    QVERIFY(!c.read(settingsProvider).state().saveHistory);
    QCOMPARE(&c.read(powerHistoryProvider), &history);
    QVERIFY(c.read(favoriteDevicesProvider).state().isEmpty());
}

// After clearing, nothing a store still held may come back: not through a later favourite or
// history change, nor through a setter.
void TestSettings::clearReallyClears()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        auto file = JsonFilePreferencesStore::open(path);
        PersistenceService persistence(std::shared_ptr<PreferencesStore>(std::move(file)), false);
        SettingsNotifier settings(persistence, noLocale());
        FavoriteDevicesNotifier favorites(persistence);
        PowerHistoryNotifier history(persistence, settings);
        test::runTask(settings.setPort(8080));
        test::runTask(settings.setDeviceName(QStringLiteral("Old name")));
        test::runTask(favorites.dispatch(SaveFavoriteAction{favorite(QStringLiteral("OLD-A"))}));
        test::runTask(favorites.dispatch(SaveFavoriteAction{favorite(QStringLiteral("OLD-B"))}));
        test::runTask(history.addHistoryEntry(PowerHistoryRecord{PowerAction::sleep,
                                                                 PowerHistoryDirection::outgoing,
                                                                 PowerHistoryResult::performed,
                                                                 {.reason = QStringLiteral("old")}}));

        test::runTask(persistence.clearAllPreferences());
        QVERIFY(favorites.state().isEmpty());
        QVERIFY(history.state().isEmpty());
        QCOMPARE(settings.state(), SettingsNotifier::buildSettingsState(persistence));
        QCOMPARE(settings.state().port, qint64(41285));

        UpdateFavoriteFromDeviceAction update;
        update.fingerprint = QStringLiteral("OLD-A");
        update.alias = QStringLiteral("renamed");
        update.ip = QStringLiteral("192.168.1.3");
        update.port = 41285;
        test::runTask(favorites.dispatch(update));
        test::runTask(favorites.dispatch(SaveFavoriteAction{favorite(QStringLiteral("NEW"))}));
        test::runTask(history.addHistoryEntry(
            PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed}));
        test::runTask(settings.setCloseToTray(false));
    }
    auto reopened = JsonFilePreferencesStore::open(path);
    PersistenceService persistence(std::shared_ptr<PreferencesStore>(std::move(reopened)), false);
    const auto devices = persistence.getFavoriteDevices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().fingerprint, QStringLiteral("NEW"));
    const auto entries = persistence.getHistory();
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().action == PowerAction::lock);
    QCOMPARE(persistence.prefs().keys(), (QStringList{prefkey::closeToTray, prefkey::devices, prefkey::history}));
}

// A change still being written when the clearing comes is not published: the store would
// otherwise hold it in memory and write it back with its next change.
void TestSettings::clearOvertakingAWriteLeavesNothingBehind()
{
    test::FakePersistence p;
    SettingsNotifier settings(*p.service, noLocale());
    FavoriteDevicesNotifier favorites(*p.service);
    PowerHistoryNotifier history(*p.service, settings);
    p.store->holdWrites(true);
    auto save = favorites.dispatch(SaveFavoriteAction{favorite(QStringLiteral("OLD"))});
    auto add = history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::incoming, PowerHistoryResult::performed});
    auto port = settings.setPort(8080);
    auto clear = p.service->clearAllPreferences();
    p.store->holdWrites(false);
    p.store->release();
    test::runTask(std::move(save));
    test::runTask(std::move(add));
    test::runTask(std::move(port));
    test::runTask(std::move(clear));
    QVERIFY(p.store->keys().isEmpty());
    QVERIFY(favorites.state().isEmpty());
    QVERIFY(history.state().isEmpty());
    QCOMPARE(settings.state().port, qint64(41285));

    test::runTask(favorites.dispatch(SaveFavoriteAction{favorite(QStringLiteral("NEW"))}));
    QCOMPARE(p.service->getFavoriteDevices().size(), 1);
}

QTEST_GUILESS_MAIN(TestSettings)
} // namespace tst_settings

#include "tst_settings.moc"
