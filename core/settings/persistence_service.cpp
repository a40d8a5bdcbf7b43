/*
 * Turns raw key-value entries of a preferences store into typed settings and back, and prepares
 * that store at start-up. loadPersistence runs first: it opens the store, applies the locale,
 * brings the schema version and port up to date, makes sure a TLS identity and an alias exist, and
 * only then builds the PersistenceService around the store. From then on getters read the store
 * synchronously and put a default in place of a missing value, while setters return the store's
 * own asynchronous task. Lists are held as one JSON text per element, so one bad element does not
 * cost the others.
 */
#include "core/settings/persistence_service.h"

#include "core/l10n/locale_settings.h"
#include "core/log.h"
#include "core/prefs/json_file_store.h"
#include "core/tls/identity_check.h"
#include "core/tls/security_context.h"

#include <QPointer>

#include <algorithm>

#include <stdexcept>

namespace vv {

namespace {
// Fixed at compile time by the target platform; getAutostart takes its default from it.
constexpr bool isDesktopPlatform()
{
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    return false;
#else
    return true;
#endif
}

// Guards what was read from the store, which may hold a number no socket can use: 0 and 65536 are
// refused, 1 and 65535 pass.
bool validStoredPort(qint64 p) { return p >= 1 && p <= 65535; }

// Decodes element by element and drops those whose decoder throws, so the result keeps the stored
// order but can be shorter than the stored list: a position in it is not a position in the store.
// A missing key gives an empty list.
template <typename T, typename Decode>
QList<T> decodeList(const std::optional<QStringList> &stored, Decode decode, const char *what)
{
    QList<T> out;
    if (!stored)
        return out;
    out.reserve(stored->size());
    for (qsizetype i = 0; i < stored->size(); ++i) {
        try {
            out.append(decode(stored->at(i)));
        } catch (const std::exception &e) {
            // The element itself is not logged: a favourite holds a pairing key.
            loggers::init().warning(
                QStringLiteral("Skipping stored %1 %2: it cannot be read").arg(QLatin1String(what)).arg(i),
                QString::fromUtf8(e.what()));
        }
    }
    return out;
}

// The stored texts that do not decode, with their places: a write keeps them where they were, so
// an entry of a newer version or a one-off corruption is not erased by the next change.
template <typename Decode>
QStringList keepUnreadable(const std::optional<QStringList> &stored, QStringList texts, Decode decode)
{
    // Nothing stored means nothing to carry over: the new texts are written as they are.
    if (!stored)
        return texts;
    for (qsizetype i = 0; i < stored->size(); ++i) {
        try {
            // Run only to see whether it throws; the decoded value is thrown away.
            decode(stored->at(i));
        } catch (const std::exception &) {
            // Going upwards through the stored list puts each kept text back at its old index.
            // With stored A, X, B and X unreadable, writing A, B gives A, X, B again. When the new
            // list has become shorter the index is capped at its end: writing only B gives B, X.
            texts.insert(std::min(i, texts.size()), stored->at(i));
        }
    }
    return texts;
}
} // namespace

// `portMigrated` is handed in because only loadPersistence, which does the migration, knows
// whether this start changed the port.
PersistenceService::PersistenceService(std::shared_ptr<PreferencesStore> prefs, bool portMigrated, QObject *parent)
    : QObject(parent), prefs_(std::move(prefs)), portMigrated_(portMigrated)
{}

QString PersistenceService::getAlias() const
{
    return prefs_->getString(prefkey::alias).value_or(QStringLiteral("My Device"));
}

// A stored port outside 1 to 65535 counts as missing, so callers get a port in range without
// checking it again.
qint64 PersistenceService::getPort() const
{
    const auto p = prefs_->getInt(prefkey::port);
    return p && validStoredPort(*p) ? *p : defaultServerPort;
}

bool PersistenceService::getMulticastScan() const { return prefs_->getBool(prefkey::multicastScan).value_or(true); }
bool PersistenceService::getMdnsScan() const { return prefs_->getBool(prefkey::mdnsScan).value_or(true); }

QString PersistenceService::getMulticastGroup() const
{
    return prefs_->getString(prefkey::multicastGroup).value_or(QStringLiteral("224.0.0.192"));
}

// Unlike getPort, an absent or out-of-range value gives none instead of a default, so the caller
// can tell that no separate multicast port is set.
std::optional<qint64> PersistenceService::getMulticastPort() const
{
    const auto p = prefs_->getInt(prefkey::multicastPort);
    return p && validStoredPort(*p) ? p : std::nullopt;
}

bool PersistenceService::getFullNetScan() const { return prefs_->getBool(prefkey::fullNetScan).value_or(true); }
std::optional<QString> PersistenceService::getScanIpRange() const { return prefs_->getString(prefkey::scanIpRange); }

// Falls back to the system theme in two cases: no name is stored, or the stored name is not one
// themeModeFromName knows.
ThemeMode PersistenceService::getThemeMode() const
{
    const auto name = prefs_->getString(prefkey::themeMode);
    return name ? themeModeFromName(*name).value_or(ThemeMode::system) : ThemeMode::system;
}

std::optional<quint32> PersistenceService::getPrimaryColor() const
{
    const auto v = prefs_->getInt(prefkey::primaryColor);
    // Keeps the low 32 bits, so a colour stored as a negative number still reads correctly:
    // -16777216 and 4278190080 both give 0xFF000000.
    return v ? std::optional<quint32>(quint32(*v & 0xFFFFFFFF)) : std::nullopt;
}

// None without a stored tag, and also when appLocaleFromTag finds no locale for the tag.
std::optional<AppLocale> PersistenceService::getLocale() const
{
    const auto tag = prefs_->getString(prefkey::locale);
    return tag ? appLocaleFromTag(*tag) : std::nullopt;
}

// The default depends on the platform: on for desktops, off on Android and iOS. A stored choice
// wins on both.
bool PersistenceService::getAutostart() const
{
    return prefs_->getBool(prefkey::autostart).value_or(isDesktopPlatform());
}
bool PersistenceService::getCloseToTray() const { return prefs_->getBool(prefkey::closeToTray).value_or(true); }
qint64 PersistenceService::getHistoryDepth() const
{
    return prefs_->getInt(prefkey::historyDepth).value_or(defaultHistoryDepth);
}
bool PersistenceService::getSaveHistory() const { return prefs_->getBool(prefkey::saveHistory).value_or(true); }
bool PersistenceService::getBlockUnpaired() const { return prefs_->getBool(prefkey::blockUnpaired).value_or(false); }
bool PersistenceService::getHideUnpaired() const { return prefs_->getBool(prefkey::hideUnpaired).value_or(false); }
bool PersistenceService::getConfirmPowerActions() const
{
    return prefs_->getBool(prefkey::confirmPowerActions).value_or(true);
}
bool PersistenceService::getAllowWakeOnLan() const { return prefs_->getBool(prefkey::allowWakeOnLan).value_or(true); }
qint64 PersistenceService::getHideDeviceTypes() const { return prefs_->getInt(prefkey::hideDeviceTypes).value_or(0); }

QCoro::Task<void> PersistenceService::set(QString key, bool value) { return prefs_->setBool(key, value); }
QCoro::Task<void> PersistenceService::set(QString key, qint64 value) { return prefs_->setInt(key, value); }
// Widened to 64 bits before storing, so a colour with its top bit set stays positive: 0xFF000000
// is stored as 4278190080. getPrimaryColor narrows it again.
QCoro::Task<void> PersistenceService::set(QString key, quint32 value) { return prefs_->setInt(key, qint64(value)); }
QCoro::Task<void> PersistenceService::set(QString key, QString value)
{
    return prefs_->setString(key, std::move(value));
}
// Stored by name, the form getThemeMode looks up again; a changed name would make stored choices
// fall back to the system theme.
QCoro::Task<void> PersistenceService::set(QString key, ThemeMode value)
{
    return prefs_->setString(key, valueName(value));
}
QCoro::Task<void> PersistenceService::set(QString key, AppLocale value)
{
    return prefs_->setString(key, localeTag(value));
}
QCoro::Task<void> PersistenceService::removeKey(QString key) { return prefs_->remove(std::move(key)); }

// Passes new values and removed keys to the store in a single call, where several set and
// removeKey calls would be separate writes.
QCoro::Task<void> PersistenceService::update(PrefMap values, QStringList removed)
{
    return prefs_->update(std::move(values), std::move(removed));
}

QString PersistenceService::getSingleInstanceToken() const
{
    return prefs_->getString(prefkey::singleInstanceToken).value_or(defaultSingleInstanceToken);
}

bool PersistenceService::isWelcomeCompleted() const
{
    return prefs_->getBool(prefkey::welcomeCompleted).value_or(false);
}
QCoro::Task<void> PersistenceService::setWelcomeCompleted() { return prefs_->setBool(prefkey::welcomeCompleted, true); }

// The two halves have separate defaults, so a store holding only one of them still gives a
// complete result.
LastKeepAwake PersistenceService::getLastKeepAwake() const
{
    return {prefs_->getBool(prefkey::lastKeepAwakeHours).value_or(false),
            prefs_->getInt(prefkey::lastKeepAwakeSeconds).value_or(defaultLastKeepAwakeSeconds)};
}

// Two writes in turn: if the first throws, the second is not started and the unit flag keeps its
// old value.
QCoro::Task<void> PersistenceService::setLastKeepAwake(bool hours, qint64 seconds)
{
    co_await prefs_->setInt(prefkey::lastKeepAwakeSeconds, seconds);
    co_await prefs_->setBool(prefkey::lastKeepAwakeHours, hours);
}

// Needs all three parts and throws when one is absent, since a partial identity is of no use.
// loadPersistence fills them in before the service exists, so after a normal start this finds
// them.
StoredSecurityContext PersistenceService::getSecurityContext() const
{
    const auto key = prefs_->getString(prefkey::key);
    const auto cert = prefs_->getString(prefkey::cert);
    const auto fingerprint = prefs_->getString(prefkey::fingerprint);
    if (!key || !cert || !fingerprint)
        throw std::runtime_error("the stored TLS identity is incomplete");
    return StoredSecurityContext{*key, *cert, *fingerprint};
}

QList<FavoriteDevice> PersistenceService::getFavoriteDevices() const
{
    return decodeList<FavoriteDevice>(
        prefs_->getStringList(prefkey::devices), [](const QString &s) { return FavoriteDevice::fromJson(s); },
        "favourite");
}

// Entries that cannot be decoded are merged back in even when `devices` is empty, so removing the
// last readable favourite does not erase them; setHistory differs on this point.
QCoro::Task<void> PersistenceService::setFavoriteDevices(QList<FavoriteDevice> devices)
{
    QStringList texts;
    texts.reserve(devices.size());
    for (const auto &d : devices)
        texts << d.toJson();
    texts = keepUnreadable(prefs_->getStringList(prefkey::devices), std::move(texts),
                           [](const QString &s) { return FavoriteDevice::fromJson(s); });
    return prefs_->setStringList(prefkey::devices, std::move(texts));
}

QList<PowerHistoryEntry> PersistenceService::getHistory() const
{
    return decodeList<PowerHistoryEntry>(
        prefs_->getStringList(prefkey::history), [](const QString &s) { return PowerHistoryEntry::fromJson(s); },
        "history entry");
}

// While entries remain, unreadable stored ones are carried over as for favourites; an empty list
// is written as empty.
QCoro::Task<void> PersistenceService::setHistory(QList<PowerHistoryEntry> entries)
{
    QStringList texts;
    texts.reserve(entries.size());
    for (const auto &e : entries)
        texts << e.toJson();
    // An emptied history is the user's clearing: nothing of it stays.
    if (!texts.isEmpty())
        texts = keepUnreadable(prefs_->getStringList(prefkey::history), std::move(texts),
                               [](const QString &s) { return PowerHistoryEntry::fromJson(s); });
    return prefs_->setStringList(prefkey::history, std::move(texts));
}

std::optional<QString> PersistenceService::getWindowDimensions() const
{
    return prefs_->getString(prefkey::windowDimensions);
}

QCoro::Task<void> PersistenceService::setWindowDimensions(QString json)
{
    return prefs_->setString(prefkey::windowDimensions, std::move(json));
}

// Four separate lookups with no default filled in, so a position can be present without a size and
// the other way round.
LegacyWindowGeometry PersistenceService::getLegacyWindowGeometry() const
{
    return {prefs_->getDouble(prefkey::windowPosX), prefs_->getDouble(prefkey::windowPosY),
            prefs_->getDouble(prefkey::windowWidth), prefs_->getDouble(prefkey::windowHeight)};
}

QCoro::Task<void> PersistenceService::clearAllPreferences()
{
    // Counted before the write: a store change whose write is still under way must not publish.
    ++clearGeneration_;
    // The service may be destroyed while the store is clearing; the guarded pointer then turns
    // null and the signal is skipped. If clearing throws, `cleared` is not emitted either, though
    // the generation has already been raised.
    QPointer<PersistenceService> self(this);
    co_await prefs_->clear();
    if (self)
        Q_EMIT self->cleared();
}

// Supplies the hooks that work on the real store, locale and TLS code. `defaultAlias` is not set
// here; the caller adds it, since loadPersistence refuses to run with an empty hook.
PersistenceHooks standardPersistenceHooks()
{
    PersistenceHooks h;
    h.openStore = []() -> std::unique_ptr<PreferencesStore> {
        return JsonFilePreferencesStore::open(JsonFilePreferencesStore::defaultPath());
    };
    // Without a stored tag the device's own language is followed.
    h.applyStoredLocale = [](std::optional<QString> tag) {
        return tag ? LocaleSettings::instance().selectLocaleByTag(*tag)
                   : LocaleSettings::instance().followDeviceLocale();
    };
    h.generateIdentity = [] { return generateSecurityContext(); };
    // A new identity breaks every pairing on every peer: only values that provably do not belong
    // together are replaced, and only once they are kept beside the store. Values that cannot be
    // read stop the start (the error escapes) and stay as they are.
    h.identityProblem = [](const StoredSecurityContext &stored) -> std::optional<QString> {
        // Three outcomes follow: unreadable throws, usable returns none and keeps the identity,
        // and what remains is backed up and reported as a problem, which makes loadPersistence
        // create a new one.
        const IdentityCheck check = checkSecurityContext(stored);
        const QString path = JsonFilePreferencesStore::defaultPath();
        if (check.verdict == IdentityVerdict::unreadable)
            throw std::runtime_error(
                QStringLiteral("the stored TLS identity cannot be read (%1); it was left as it is in %2")
                    .arg(check.why, path)
                    .toStdString());
        if (check.verdict == IdentityVerdict::usable)
            return std::nullopt;
        // Must come before the reason is returned: if the backup throws, the error leaves
        // loadPersistence before the old values are overwritten.
        const QString kept = backupIdentityBeside(path, stored, systemClock().nowMs());
        return QStringLiteral("%1; the old identity is kept in %2").arg(check.why, kept);
    };
    return h;
}

QCoro::Task<std::shared_ptr<PersistenceService>> loadPersistence(PersistenceHooks hooks)
{
    // Checked before the store is opened, so a forgotten hook fails at once and leaves no
    // half-prepared store.
    if (!hooks.openStore || !hooks.applyStoredLocale || !hooks.generateIdentity || !hooks.identityProblem
        || !hooks.defaultAlias)
        throw std::logic_error("loadPersistence needs every hook");
    const Logger &log = loggers::init();
    std::shared_ptr<PreferencesStore> prefs;
    try {
        prefs = std::shared_ptr<PreferencesStore>(hooks.openStore());
    } catch (...) {
        // Logged here and passed on: the start does not continue on an empty store, which would
        // look like a first start and create a new identity.
        log.warning(QStringLiteral("Opening the preferences store failed"), log::describe(std::current_exception()));
        throw;
    }

    // Awaited before the remaining steps, so `defaultAlias` below already runs under the chosen
    // locale.
    co_await hooks.applyStoredLocale(prefs->getString(prefkey::locale));

    bool portMigrated = false;
    // A missing version number is what marks a first start; an existing one leads to the migration
    // branch.
    if (const auto version = prefs->getInt(prefkey::version); !version) {
        co_await prefs->setInt(prefkey::version, currentSchemaVersion);
        co_await prefs->setInt(prefkey::primaryColor, qint64(firstStartPrimaryColor));
        co_await prefs->setBool(prefkey::welcomeCompleted, false);
    } else {
        // An installation from before the welcome pages skips them.
        if (!prefs->contains(prefkey::welcomeCompleted))
            co_await prefs->setBool(prefkey::welcomeCompleted, true);
        if (*version <= 1) {
            const auto port = prefs->getInt(prefkey::port);
            // A missing port counts as the old default. A port the user chose, say 5000, is left
            // alone.
            if (!port || *port == legacyDefaultServerPort) {
                co_await prefs->setInt(prefkey::port, defaultServerPort);
                portMigrated = true;
            }
            // Written after the port: if the start stops in between, the old version number is
            // still there and the migration is tried again next time.
            co_await prefs->setInt(prefkey::version, currentSchemaVersion);
        }
    }

    const auto key = prefs->getString(prefkey::key);
    const auto cert = prefs->getString(prefkey::cert);
    const auto fingerprint = prefs->getString(prefkey::fingerprint);
    // One missing part is enough for a new identity, and `identityProblem` is then not asked, as
    // it needs all three.
    bool generate = !key || !cert || !fingerprint;
    if (!generate) {
        if (const auto problem = hooks.identityProblem(StoredSecurityContext{*key, *cert, *fingerprint})) {
            log.warning(QStringLiteral("The stored TLS identity is unusable, creating a new one"), *problem);
            generate = true;
        }
    }
    if (generate) {
        const StoredSecurityContext identity = hooks.generateIdentity();
        // The three parts are separate writes. If none was stored before and the start stops
        // midway, the next start finds a part missing and generates a whole new set.
        co_await prefs->setString(prefkey::key, identity.privateKey);
        co_await prefs->setString(prefkey::cert, identity.certificate);
        co_await prefs->setString(prefkey::fingerprint, identity.certificateHash);
    }

    // Asks whether an alias is stored at all, so the hook runs only when there is none and a name
    // the user chose is not replaced.
    if (!prefs->getString(prefkey::alias)) {
        QString alias = co_await hooks.defaultAlias();
        co_await prefs->setString(prefkey::alias, std::move(alias));
    }

    co_return std::make_shared<PersistenceService>(prefs, portMigrated);
}

} // namespace vv
