#pragma once
// The power tab: the favourites and the unpaired computers nearby, then this computer, with the
// hidden section, the placeholder card of a scan, the type filter menu and the taps that pair a
// device or open its power sheet. Rebuilt whenever the favourites, the settings, this computer or
// the nearby list change.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "ui/page_controller.h"
#include "ui/power/power_list.h"

#include <QCoroTask>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

namespace vv::ui {

// What a device tile shows: title (" *" after an unpaired one), model or type label, address,
// status (none for unpaired entries and this computer) and whether the card is highlighted.
QVariantMap powerTileRow(const PowerListEntry &entry, bool inList);

class PowerPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // Rows of powerTileRow(), each with a "key" the taps name.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QVariantList hiddenEntries READ hiddenEntries NOTIFY entriesChanged)
    Q_PROPERTY(QVariantMap thisDevice READ thisDeviceRow NOTIFY entriesChanged)
    Q_PROPERTY(bool showThisDevice READ showThisDevice NOTIFY entriesChanged)
    Q_PROPERTY(bool thisDeviceInHiddenSection READ thisDeviceInHiddenSection NOTIFY entriesChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY entriesChanged)
    Q_PROPERTY(bool showPlaceholder READ showPlaceholder NOTIFY entriesChanged)
    Q_PROPERTY(bool animatePlaceholder READ animatePlaceholder NOTIFY entriesChanged)
    Q_PROPERTY(bool showHidden READ showHidden NOTIFY showHiddenChanged)
    // The filter menu: {type, label, checked} for Mac, Windows and, on a desktop, This Device.
    Q_PROPERTY(QVariantList filterItems READ filterItems NOTIFY filterChanged)
public:
    static constexpr Millis scrollDelay{200};

    explicit PowerPageController(QObject *parent = nullptr);
    ~PowerPageController() override;

    const PowerList &list() const { return list_; }
    QVariantList entries() const { return entries_; }
    QVariantList hiddenEntries() const { return hiddenEntries_; }
    QVariantMap thisDeviceRow() const { return thisDeviceRow_; }
    bool showThisDevice() const { return list_.showThisDevice; }
    bool thisDeviceInHiddenSection() const { return list_.thisDeviceInHiddenSection; }
    bool scanning() const { return scanning_; }
    bool showPlaceholder() const { return showPowerPlaceholder(list_.visibleCount, scanning_); }
    bool animatePlaceholder() const { return animatePlaceholder_; }
    bool showHidden() const { return state_->showHidden; }
    QVariantList filterItems() const;
    const QList<DeviceType> &menuHiddenTypes() const { return menuHidden_; }

    // An unpaired entry seen nearby: the pairing request with its confirmation; otherwise nothing.
    QCoro::Task<void> startPairing(PowerListEntry entry);
    // The device's power sheet, until it closes.
    QCoro::Task<void> openDevicePowerSheet(FavoriteDevice favorite, std::optional<Device> device);
    QCoro::Task<void> openThisDeviceSheet(Device device);
    // A tap on a filter item: the menu shows the change at once, then the setting is stored.
    QCoro::Task<void> onDeviceTypeFilterChanged(DeviceType type);

    // A tap on the tile with this key ("this_device" for this computer).
    Q_INVOKABLE void tap(const QString &key);
    Q_INVOKABLE void runManualScan();
    Q_INVOKABLE void toggleFilter(int deviceType);
    // Opens or closes the hidden section; once opened, the list scrolls to its end a moment later.
    Q_INVOKABLE void toggleShowHidden();
    Q_INVOKABLE void openGuide();

Q_SIGNALS:
    void entriesChanged();
    void showHiddenChanged();
    void filterChanged();
    void scrollToEndRequested();

protected:
    void start() override;

private:
    void follow();
    void rebuild();
    void readMenu();
    const PowerListEntry *entry(const QString &key) const;

    PowerList list_;
    Device thisDevice_;
    bool scanning_ = false;
    bool animatePlaceholder_ = false;
    // Kept while the home shell lives, across a close to the tray.
    struct PageState {
        int lastVisibleCount = 0;
        bool showHidden = false;
    };
    PageState ownState_;
    PageState *state_ = &ownState_;
    QList<DeviceType> menuHidden_;
    QVariantList entries_;
    QVariantList hiddenEntries_;
    QVariantMap thisDeviceRow_;
    std::unique_ptr<TimerHandle> scrollTimer_;
    bool following_ = false;
};

} // namespace vv::ui
