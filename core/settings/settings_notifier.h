#pragma once
// The settings as one published value, changed one field at a time: each setter stores first and
// publishes second, so listeners never see a value that is not stored.
#include "core/models/states.h"
#include "core/notifier.h"
#include "core/settings/address_input.h"
#include "core/settings/persistence_service.h"

#include <QList>
#include <functional>

namespace vv {

// The values of "Port & Discovery", which are stored together.
struct NetworkSettings {
    qint64 port = 0; // outside 1 to 65535: 41285
    // None: the stored group and multicast port stay. A port outside 1 to 65535 removes the stored one.
    std::optional<MulticastInput> multicast{};
    bool multicastScan = false;
    bool mdnsScan = false;
    bool fullNetScan = false;
    // Not set: the stored range stays; vv::none removes it.
    Nullable<QString> scanIpRange{};
};

class SettingsNotifier : public StateNotifier<SettingsState> {
    Q_OBJECT
public:
    // Switches the UI language: a language is selected, none follows the system.
    using LocaleSwitch = std::function<QCoro::Task<void>(std::optional<AppLocale>)>;

    SettingsNotifier(PersistenceService &persistence, LocaleSwitch switchLocale, QObject *parent = nullptr);

    PersistenceService &persistence() const { return persistence_; }

    // Each completes after the value is stored and published; a failed write publishes nothing
    // and its error reaches the caller.
    QCoro::Task<void> setDeviceName(QString name);
    QCoro::Task<void> setPort(qint64 port); // outside 1 to 65535: 41285
    QCoro::Task<void> setMulticastScan(bool on);
    QCoro::Task<void> setMdnsScan(bool on);
    QCoro::Task<void> setMulticastGroup(QString group);
    QCoro::Task<void> setMulticastPort(std::optional<qint64> port); // outside 1 to 65535: none
    QCoro::Task<void> setFullNetScan(bool on);
    QCoro::Task<void> setScanIpRange(std::optional<QString> range);
    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<void> setPrimaryColor(std::optional<quint32> argb);
    QCoro::Task<void> setAutostart(bool on);
    QCoro::Task<void> setCloseToTray(bool on);
    QCoro::Task<void> setHistoryDepth(qint64 depth);
    QCoro::Task<void> setSaveHistory(bool on);
    QCoro::Task<void> setBlockUnpaired(bool on);
    QCoro::Task<void> setHideUnpaired(bool on);
    QCoro::Task<void> setConfirmPowerActions(bool on);
    QCoro::Task<void> setAllowWakeOnLan(bool on);
    QCoro::Task<void> setHideDeviceTypes(QList<DeviceType> types);
    // One write for all of them: a failure leaves every one as it was.
    QCoro::Task<void> setNetworkSettings(NetworkSettings settings);
    // Switches the language first, then stores its tag (none removes the key); when the tag is not
    // stored, switches back to the stored language. The last call has the last word, also over an
    // earlier one whose language is still loading.
    QCoro::Task<void> setLocale(std::optional<AppLocale> locale);

    // The state the store's getters give now; after clearing every field is its default.
    static SettingsState buildSettingsState(const PersistenceService &persistence);

private:
    QCoro::Task<void> store(QCoro::Task<void> write, SettingsState::Changes change);

    PersistenceService &persistence_;
    LocaleSwitch switchLocale_;
    quint64 localeChoice_ = 0;
};

// The language switch of the process's locale controller.
SettingsNotifier::LocaleSwitch processLocaleSwitch();

inline const Provider<SettingsNotifier> settingsProvider{QStringLiteral("settingsProvider"), [](ProviderContainer &c) {
                                                             return std::make_shared<SettingsNotifier>(
                                                                 c.read(persistenceProvider), processLocaleSwitch());
                                                         }};

} // namespace vv
