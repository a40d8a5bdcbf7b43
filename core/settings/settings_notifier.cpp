/*
 * Changes settings by storing first and publishing second. A setter normalises its value, starts
 * the write through the persistence service and hands the task to store() with a change naming the
 * same fields; store() waits for the write and then merges the change into the current state. The
 * language setter runs its own sequence instead, because the UI language has to be switched, and
 * possibly switched back, around the write. The notifier may be destroyed and the preferences
 * cleared while a write is pending, so code that resumes checks a guarded pointer and the clear
 * generation before it publishes.
 */
#include "core/settings/settings_notifier.h"

#include "core/l10n/locale_settings.h"
#include "core/log.h"

#include <QPointer>

namespace vv {

namespace {
// Both ends are included: 1 and 65535 pass, 0 and 65536 do not.
bool validPort(qint64 p) { return p >= 1 && p <= 65535; }

// A change of one field.
template <typename Field, typename Value> SettingsState::Changes only(Field SettingsState::Changes::*field, Value value)
{
    // Fields left unset here stay as they are in copyWith. For a nullable field the value is
    // wrapped once more, so an empty optional means "set to none" and not "unchanged".
    SettingsState::Changes c{};
    c.*field = Field(std::move(value));
    return c;
}
} // namespace

// The first state is read through the parameter, since the base class is built before persistence_
// is bound. Passing this as the connection's context ends the connection together with the
// notifier.
SettingsNotifier::SettingsNotifier(PersistenceService &persistence, LocaleSwitch switchLocale, QObject *parent)
    : StateNotifier<SettingsState>(buildSettingsState(persistence), parent), persistence_(persistence),
      switchLocale_(std::move(switchLocale))
{
    // Every key is gone: hold the defaults, so no later setter publishes or keeps old values.
    connect(&persistence_, &PersistenceService::cleared, this, [this] { setState(buildSettingsState(persistence_)); });
}

// Static because the constructor calls it before the object exists; the cleared() handler uses it
// again for the reset. A new setting needs its line here, or it would ignore its stored value at
// start-up.
SettingsState SettingsNotifier::buildSettingsState(const PersistenceService &p)
{
    SettingsState s;
    s.deviceName = p.getAlias();
    s.port = p.getPort();
    s.multicastScan = p.getMulticastScan();
    s.mdnsScan = p.getMdnsScan();
    s.multicastGroup = p.getMulticastGroup();
    s.multicastPort = p.getMulticastPort();
    s.fullNetScan = p.getFullNetScan();
    s.scanIpRange = p.getScanIpRange();
    s.themeMode = p.getThemeMode();
    s.primaryColor = p.getPrimaryColor();
    s.locale = p.getLocale();
    s.autostart = p.getAutostart();
    s.closeToTray = p.getCloseToTray();
    s.historyDepth = p.getHistoryDepth();
    s.saveHistory = p.getSaveHistory();
    s.blockUnpaired = p.getBlockUnpaired();
    s.hideUnpaired = p.getHideUnpaired();
    s.confirmPowerActions = p.getConfirmPowerActions();
    s.allowWakeOnLan = p.getAllowWakeOnLan();
    s.hideDeviceTypes = p.getHideDeviceTypes();
    return s;
}

// QCoro tasks start when they are created, so the write is already under way on entry and this
// only waits for its end. If it throws, the exception leaves at the co_await and setState is never
// reached.
QCoro::Task<void> SettingsNotifier::store(QCoro::Task<void> write, SettingsState::Changes change)
{
    // The notifier can be destroyed during the wait, so after it members are reached only through
    // this pointer, once it has been checked.
    QPointer<SettingsNotifier> self(this);
    const quint64 generation = persistence_.clearGeneration();
    co_await std::move(write);
    // The state is read only now: setters of other fields that finished meanwhile are kept. A
    // clearing that overtook this write leaves nothing to publish.
    if (self && self->persistence_.clearGeneration() == generation)
        self->setState(self->state().copyWith(change));
}

QCoro::Task<void> SettingsNotifier::setDeviceName(QString name)
{
    // The name is copied into both arguments: their order of evaluation is unspecified, so moving
    // it into one could leave the other empty.
    return store(persistence_.set(prefkey::alias, name), only(&SettingsState::Changes::deviceName, name));
}

QCoro::Task<void> SettingsNotifier::setPort(qint64 port)
{
    // The fallback is chosen once and used for both the write and the published change, so the two
    // cannot differ: 70000 is stored and shown as 41285.
    const qint64 p = validPort(port) ? port : defaultServerPort;
    return store(persistence_.set(prefkey::port, p), only(&SettingsState::Changes::port, p));
}

QCoro::Task<void> SettingsNotifier::setMulticastScan(bool on)
{
    return store(persistence_.set(prefkey::multicastScan, on), only(&SettingsState::Changes::multicastScan, on));
}

QCoro::Task<void> SettingsNotifier::setMdnsScan(bool on)
{
    return store(persistence_.set(prefkey::mdnsScan, on), only(&SettingsState::Changes::mdnsScan, on));
}

QCoro::Task<void> SettingsNotifier::setMulticastGroup(QString group)
{
    return store(persistence_.set(prefkey::multicastGroup, group),
                 only(&SettingsState::Changes::multicastGroup, group));
}

QCoro::Task<void> SettingsNotifier::setMulticastPort(std::optional<qint64> port)
{
    // An invalid port becomes none before the write, and none makes the optional overload of set()
    // remove the key. Port 0 thus deletes the stored port and publishes none.
    const std::optional<qint64> p = port && validPort(*port) ? port : std::nullopt;
    return store(persistence_.set(prefkey::multicastPort, p), only(&SettingsState::Changes::multicastPort, p));
}

QCoro::Task<void> SettingsNotifier::setFullNetScan(bool on)
{
    return store(persistence_.set(prefkey::fullNetScan, on), only(&SettingsState::Changes::fullNetScan, on));
}

QCoro::Task<void> SettingsNotifier::setScanIpRange(std::optional<QString> range)
{
    // None removes the key instead of storing an empty text, and the published range becomes none
    // as well.
    return store(persistence_.set(prefkey::scanIpRange, range), only(&SettingsState::Changes::scanIpRange, range));
}

QCoro::Task<void> SettingsNotifier::setThemeMode(ThemeMode mode)
{
    return store(persistence_.set(prefkey::themeMode, mode), only(&SettingsState::Changes::themeMode, mode));
}

QCoro::Task<void> SettingsNotifier::setPrimaryColor(std::optional<quint32> argb)
{
    return store(persistence_.set(prefkey::primaryColor, argb), only(&SettingsState::Changes::primaryColor, argb));
}

QCoro::Task<void> SettingsNotifier::setAutostart(bool on)
{
    return store(persistence_.set(prefkey::autostart, on), only(&SettingsState::Changes::autostart, on));
}

QCoro::Task<void> SettingsNotifier::setCloseToTray(bool on)
{
    return store(persistence_.set(prefkey::closeToTray, on), only(&SettingsState::Changes::closeToTray, on));
}

QCoro::Task<void> SettingsNotifier::setHistoryDepth(qint64 depth)
{
    return store(persistence_.set(prefkey::historyDepth, depth), only(&SettingsState::Changes::historyDepth, depth));
}

QCoro::Task<void> SettingsNotifier::setSaveHistory(bool on)
{
    return store(persistence_.set(prefkey::saveHistory, on), only(&SettingsState::Changes::saveHistory, on));
}

QCoro::Task<void> SettingsNotifier::setBlockUnpaired(bool on)
{
    return store(persistence_.set(prefkey::blockUnpaired, on), only(&SettingsState::Changes::blockUnpaired, on));
}

QCoro::Task<void> SettingsNotifier::setHideUnpaired(bool on)
{
    return store(persistence_.set(prefkey::hideUnpaired, on), only(&SettingsState::Changes::hideUnpaired, on));
}

QCoro::Task<void> SettingsNotifier::setConfirmPowerActions(bool on)
{
    return store(persistence_.set(prefkey::confirmPowerActions, on),
                 only(&SettingsState::Changes::confirmPowerActions, on));
}

QCoro::Task<void> SettingsNotifier::setAllowWakeOnLan(bool on)
{
    return store(persistence_.set(prefkey::allowWakeOnLan, on), only(&SettingsState::Changes::allowWakeOnLan, on));
}

// Packs the types into one integer, one bit for each enumerator value: values 0 and 2 give 1 | 4 =
// 5. Duplicates change nothing and an empty list gives 0. The enumerator values are therefore part
// of the stored format; renumbering them would change what existing masks hide.
QCoro::Task<void> SettingsNotifier::setHideDeviceTypes(QList<DeviceType> types)
{
    // The shift is done in 64 bits, so enumerator values have to stay within 0 to 62.
    qint64 mask = 0;
    for (DeviceType t : types)
        mask |= qint64(1) << int(t);
    return store(persistence_.set(prefkey::hideDeviceTypes, mask),
                 only(&SettingsState::Changes::hideDeviceTypes, mask));
}

// Builds the write and the matching state change side by side. Each key touched goes either into
// the values or into the removed list, and its field into the change, so what is published mirrors
// what was stored.
QCoro::Task<void> SettingsNotifier::setNetworkSettings(NetworkSettings settings)
{
    const qint64 port = validPort(settings.port) ? settings.port : defaultServerPort;
    PrefMap values{{prefkey::port, port},
                   {prefkey::multicastScan, settings.multicastScan},
                   {prefkey::mdnsScan, settings.mdnsScan},
                   {prefkey::fullNetScan, settings.fullNetScan}};
    QStringList removed;
    // The multicast and range fields are left out at first, which means "unchanged"; the blocks
    // below fill them only when the caller supplied them.
    SettingsState::Changes change{.port = port,
                                  .multicastScan = settings.multicastScan,
                                  .mdnsScan = settings.mdnsScan,
                                  .fullNetScan = settings.fullNetScan};
    if (settings.multicast) {
        // A missing port and an invalid one are treated alike: the group is stored and the port
        // key removed.
        const std::optional<qint64> p =
            settings.multicast->port && validPort(*settings.multicast->port) ? settings.multicast->port : std::nullopt;
        values.insert(prefkey::multicastGroup, settings.multicast->group);
        if (p)
            values.insert(prefkey::multicastPort, *p);
        else
            removed.append(prefkey::multicastPort);
        change.multicastGroup = settings.multicast->group;
        // Built in place so that the outer level is set even when p is empty. The change then says
        // "port is now none", as the removal above requires.
        change.multicastPort = Nullable<qint64>(std::in_place, p);
    }
    // Two levels are tested: the outer one tells whether the range is to change, the inner one
    // whether there is a new text or the key goes.
    if (settings.scanIpRange) {
        if (*settings.scanIpRange)
            values.insert(prefkey::scanIpRange, **settings.scanIpRange);
        else
            removed.append(prefkey::scanIpRange);
        change.scanIpRange = settings.scanIpRange;
    }
    return store(persistence_.update(std::move(values), std::move(removed)), change);
}

QCoro::Task<void> SettingsNotifier::setLocale(std::optional<AppLocale> locale)
{
    QPointer<SettingsNotifier> self(this);
    const quint64 generation = persistence_.clearGeneration();
    // Numbers the calls so that an older one can notice a newer. If call 1 is still loading when
    // call 2 starts, the counter is 2 when call 1 resumes, and call 1 ends without storing or
    // publishing.
    const quint64 choice = ++localeChoice_;
    // If the switch itself throws, the error goes straight to the caller and nothing has been
    // stored.
    co_await switchLocale_(locale);
    // A later choice made while this language loaded is the one shown: storing this one would
    // leave the stored language disagreeing with it.
    if (!self || choice != localeChoice_)
        co_return;
    // The error is kept in a variable because co_await is not allowed inside a catch block, and
    // switching back has to be awaited.
    std::exception_ptr failure;
    try {
        co_await persistence_.set(prefkey::locale, locale);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self && persistence_.clearGeneration() == generation)
            setState(state().copyWith(only(&SettingsState::Changes::locale, locale)));
        co_return;
    }
    // The language in effect stays the stored one, unless a later choice is under way.
    if (self && choice == self->localeChoice_) {
        // An error while switching back is only logged, so the caller still receives the write
        // error that caused it.
        try {
            // The state still holds the previous language here, since the new one is published
            // only after a successful write.
            QCoro::Task<void> back = self->switchLocale_(self->state().locale);
            co_await std::move(back);
        } catch (...) {
            loggers::init().warning(QStringLiteral("Switching back to the stored language failed"),
                                    log::describe(std::current_exception()));
        }
    }
    std::rethrow_exception(failure);
}

SettingsNotifier::LocaleSwitch processLocaleSwitch()
{
    // The controller is looked up at each call, not when the function is created.
    return [](std::optional<AppLocale> locale) {
        return locale ? LocaleSettings::instance().selectLocale(*locale)
                      : LocaleSettings::instance().followDeviceLocale();
    };
}

} // namespace vv
