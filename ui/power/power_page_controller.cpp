/*
 * Turns the favourites, the nearby computers, the settings and this computer into rows for the
 * view and carries out the taps on them. start() waits for the UI services, then follow() connects
 * their change signals once; those signals lead to rebuild(), which computes the whole list anew
 * and publishes it with entriesChanged. A tap comes back with a row's key, which is looked up in
 * the current list before a detached coroutine pairs the device or opens its sheet. The filter
 * menu keeps its own copy of the hidden types, so it can run ahead of the stored setting.
 */
#include "ui/power/power_page_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/this_device.h"
#include "ui/current_texts.h"
#include "ui/devices/device_network.h"
#include "ui/devices/device_rules.h"
#include "ui/icons.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/power/device_power_sheet.h"
#include "ui/snack_bar.h"

namespace vv::ui {

namespace {
// Takes the place of a favourite's id in this computer's row; tap() tests for it before searching
// the list.
const QString thisDeviceKey = QStringLiteral("this_device");
} // namespace

QVariantMap powerTileRow(const PowerListEntry &entry, bool inList)
{
    const FavoriteDevice &f = entry.favorite;
    // A favourite that is not nearby gets a device made from its stored data, so an offline row
    // still has a type and an address to show.
    const Device shown = entry.device ? *entry.device : deviceFromFavorite(f, f.ip);
    // This computer's row (inList false) counts as paired: it gets no asterisk and is highlighted
    // whenever its device is set.
    const bool paired = !inList || f.pairId.has_value();
    const bool online = entry.device.has_value();
    QString title = f.displayName();
    if (!paired)
        title += QStringLiteral(" *");
    // A missing model and an empty one are treated alike: both fall back to the type's label.
    const QString model = shown.deviceModel && !shown.deviceModel->isEmpty()
                              ? *shown.deviceModel
                              : LocaleSettings::instance().deviceTypeLabel(shown.deviceType);
    QString status;
    QString statusText;
    if (inList && paired) {
        status = online ? QStringLiteral("online") : QStringLiteral("offline");
        statusText = online ? texts()->devices().online() : texts()->devices().offline();
    }
    return QVariantMap{{QStringLiteral("key"), inList ? f.id : thisDeviceKey},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("model"), model},
                       {QStringLiteral("ip"), shown.ip},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("statusText"), statusText},
                       {QStringLiteral("paired"), paired},
                       {QStringLiteral("highlighted"), paired && online},
                       {QStringLiteral("icon"), deviceTypeIconName(shown.deviceType)},
                       {QStringLiteral("deviceType"), int(shown.deviceType)}};
}

PowerPageController::PowerPageController(QObject *parent) : PageController(parent) {}

// The timer's callback captures this and reads state_, so its handle is released before the
// members are destroyed.
PowerPageController::~PowerPageController() { scrollTimer_.reset(); }

void PowerPageController::start()
{
    // From here on state_ points at what kept() returns, which may already hold an open hidden
    // section. This has to precede follow(), because rebuild() reads and writes the last visible
    // count through state_.
    state_ = &kept(ownState_);
    // The view's bindings were made on a closed section.
    if (state_->showHidden)
        Q_EMIT showHiddenChanged();
    // The shell may build its pages before start-up has attached the services.
    if (ui().ready()) {
        follow();
        return;
    }
    connect(&ui(), &UiServices::readyChanged, this, [this] {
        if (ui().ready())
            follow();
    });
}

void PowerPageController::follow()
{
    // readyChanged can lead here again; a second pass would connect every signal twice and rebuild
    // twice for each change.
    if (following_)
        return;
    // A container without the network services (a view shown in isolation) leaves the page empty
    // instead of taking the view down.
    try {
        // All four services are read before the first connect, so a missing one throws while
        // nothing is connected and following_ is still false.
        read(favoriteDevicesProvider);
        read(settingsProvider);
        read(thisDeviceProvider);
        read(deviceNetworkProvider);
    } catch (const std::exception &error) {
        loggers::init().warning(QStringLiteral("The power page has no services: ") + QString::fromUtf8(error.what()));
        // following_ stays false, so rebuild() does nothing and a later readyChanged can try
        // again.
        return;
    }
    following_ = true;
    // A settings change may alter the hidden types, so the menu's check marks are read again along
    // with the rows.
    auto changedSettings = [this] {
        readMenu();
        rebuild();
    };
    connect(&read(favoriteDevicesProvider), &Notifier::changed, this, &PowerPageController::rebuild);
    connect(&read(settingsProvider), &Notifier::changed, this, changedSettings);
    connect(&read(thisDeviceProvider), &Notifier::changed, this, &PowerPageController::rebuild);
    connect(&read(deviceNetworkProvider), &DeviceNetwork::nearbyChanged, this, &PowerPageController::rebuild);
    // Type labels and status texts are stored in the rows as finished strings, so a language
    // change needs new rows and a new menu.
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this, [this] {
        rebuild();
        Q_EMIT filterChanged();
    });
    // The signals report later changes only; the first fill has to be made here.
    readMenu();
    rebuild();
}

void PowerPageController::readMenu()
{
    // Replaces whatever the menu showed ahead of the store with what the settings hold.
    menuHidden_ = hiddenDeviceTypes(read(settingsProvider).state().hideDeviceTypes);
    Q_EMIT filterChanged();
}

void PowerPageController::rebuild()
{
    // Until follow() has succeeded, or while the services are not ready, the last rows stay as
    // they are.
    if (!following_ || !ui().ready())
        return;
    DeviceNetwork &network = read(deviceNetworkProvider);
    thisDevice_ = read(thisDeviceProvider).state();
    // Taken before list_ is replaced, for the comparison at the end.
    const bool wasLocalDesktop = list_.localDesktop;
    list_ = buildPowerList(read(favoriteDevicesProvider).state(), network.nearbyDevices(), thisDevice_,
                           read(settingsProvider).state());
    scanning_ = network.scanning();
    // Each build compares with the one before it.
    animatePlaceholder_ = animatePowerPlaceholder(list_.visibleCount, state_->lastVisibleCount);
    // Has to follow the comparison, which would otherwise see the new count on both sides.
    state_->lastVisibleCount = list_.visibleCount;

    QVariantList visible;
    for (const PowerListEntry &e : list_.visible)
        visible.append(powerTileRow(e, true));
    QVariantList hidden;
    for (const PowerListEntry &e : list_.hidden)
        hidden.append(powerTileRow(e, true));
    entries_ = visible;
    hiddenEntries_ = hidden;
    thisDeviceRow_ = powerTileRow(PowerListEntry{thisDeviceSheetFavorite(thisDevice_), thisDevice_}, false);
    Q_EMIT entriesChanged();
    // The menu offers "This Device" only on a desktop.
    if (list_.localDesktop != wasLocalDesktop)
        Q_EMIT filterChanged();
}

QVariantList PowerPageController::filterItems() const
{
    QList<DeviceType> types{DeviceType::mac, DeviceType::windows};
    if (list_.localDesktop)
        types.append(DeviceType::thisDevice);
    QVariantList items;
    // Checked means shown: with only Windows in menuHidden_, Mac is checked and Windows is not.
    for (DeviceType t : types)
        items.append(QVariantMap{{QStringLiteral("type"), int(t)},
                                 {QStringLiteral("label"), LocaleSettings::instance().deviceTypeLabel(t)},
                                 {QStringLiteral("checked"), !menuHidden_.contains(t)}});
    return items;
}

// Searches the visible section, then the hidden one; null for an unknown key, such as that of a
// row a rebuild has since removed. The pointer leads into list_ and holds only until the next
// rebuild(), so tap() hands copies to its coroutines.
const PowerListEntry *PowerPageController::entry(const QString &key) const
{
    for (const QList<PowerListEntry> *section : {&list_.visible, &list_.hidden})
        for (const PowerListEntry &e : *section)
            if (e.favorite.id == key)
                return &e;
    return nullptr;
}

QCoro::Task<void> PowerPageController::startPairing(PowerListEntry entry)
{
    // A favourite that is not nearby has no device to send the request to.
    if (!entry.device)
        co_return;
    co_await read(deviceNetworkProvider).pair(*entry.device, true);
}

QCoro::Task<void> PowerPageController::openDevicePowerSheet(FavoriteDevice favorite, std::optional<Device> device)
{
    co_await ui().navigator().push(devicePowerSheetRoute(favorite, device, false));
}

QCoro::Task<void> PowerPageController::openThisDeviceSheet(Device device)
{
    // The route takes a favourite, so one is made from this computer's device; true marks the
    // sheet as this computer's, where openDevicePowerSheet() passes false.
    co_await ui().navigator().push(devicePowerSheetRoute(thisDeviceSheetFavorite(device), device, true));
}

QCoro::Task<void> PowerPageController::onDeviceTypeFilterChanged(DeviceType type)
{
    // The page may be destroyed while the store is awaited, so no member is touched after that
    // until self has been checked.
    QPointer<PowerPageController> self(this);
    SettingsNotifier &settings = read(settingsProvider);
    menuHidden_ = toggledHiddenType(menuHidden_, type);
    Q_EMIT filterChanged();
    // The store gets a copy, because a settings change arriving meanwhile runs readMenu() and
    // replaces menuHidden_.
    const QList<DeviceType> wanted = menuHidden_;
    std::exception_ptr failure;
    try {
        co_await settings.setHideDeviceTypes(wanted);
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception is not passed on: while the page is mounted it becomes a snack bar, otherwise
    // the coroutine simply ends.
    if (!failure || !stillMounted(self))
        co_return;
    // The menu shows what is stored again.
    self->readMenu();
    self->ui().snackBars().showError(log::describe(failure));
}

void PowerPageController::tap(const QString &key)
{
    if (!mounted())
        return;
    if (key == thisDeviceKey) {
        // Off a desktop, a tap on this computer does nothing.
        if (list_.localDesktop)
            startDetached(openThisDeviceSheet(thisDevice_), loggers::init(), QStringLiteral("The power sheet failed"));
        return;
    }
    const PowerListEntry *e = entry(key);
    if (!e)
        return;
    // The pair id alone decides: a paired device opens its sheet even when offline, and the device
    // passed along is then empty.
    if (!e->favorite.pairId)
        startDetached(startPairing(*e), loggers::init(), QStringLiteral("Pairing failed"));
    else
        startDetached(openDevicePowerSheet(e->favorite, e->device), loggers::init(),
                      QStringLiteral("The power sheet failed"));
}

void PowerPageController::runManualScan()
{
    if (mounted())
        read(deviceNetworkProvider).startManualScan();
}

void PowerPageController::toggleFilter(int deviceType)
{
    // The number comes from the view and is checked before the cast. thisDevice is the upper
    // bound, so a type added after it in the enum would be refused here.
    if (!mounted() || deviceType < 0 || deviceType > int(DeviceType::thisDevice))
        return;
    startDetached(onDeviceTypeFilterChanged(DeviceType(deviceType)), loggers::init(),
                  QStringLiteral("Storing the device filter failed"));
}

void PowerPageController::toggleShowHidden()
{
    const bool expanded = state_->showHidden;
    state_->showHidden = !expanded;
    Q_EMIT showHiddenChanged();
    // Lets go of a scroll still waiting from an earlier opening, so each opening starts its own
    // wait.
    scrollTimer_.reset();
    if (expanded)
        return;
    // The page may go away or the section may close during the delay, so both are tested again
    // when the timer fires.
    scrollTimer_ = ui().timers().singleShot(scrollDelay, [this] {
        if (mounted() && state_->showHidden)
            Q_EMIT scrollToEndRequested();
    });
}

void PowerPageController::openGuide()
{
    if (!openLink(Link::guide))
        ui().snackBars().showError(texts()->common().error());
}

} // namespace vv::ui
