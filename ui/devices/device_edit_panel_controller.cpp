/*
 * Keeps a working copy of one favourite's name, permission mask and hidden flag while the edit
 * panel is open. Setting the favourite fills the copy, the view's calls change it, and confirming
 * closes the route with the edits as its result. The favourite itself is never altered, so closing
 * any other way drops the changes.
 */
#include "ui/devices/device_edit_panel_controller.h"

#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"
#include "core/startup/platform.h"
#include "ui/devices/device_dialogs.h"
#include "ui/devices/device_rules.h"

namespace vv::ui {

DeviceEditPanelController::DeviceEditPanelController(QObject *parent)
    : PageController(parent), rowsAvailable_(isDesktop())
{}

void DeviceEditPanelController::start()
{
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this, [this] {
        // The row labels have their own signal, while the footnote, also translated, hangs on
        // changed(); a new language needs both.
        Q_EMIT rowsChanged();
        Q_EMIT changed();
    });
}

QVariant DeviceEditPanelController::favoriteValue() const { return ui::favoriteValue(favorite_); }

void DeviceEditPanelController::setFavorite(const QVariant &value)
{
    // A variant that holds no favourite is ignored, and the current edits stay.
    if (const auto f = favoriteFromValue(value)) {
        favorite_ = *f;
        reset();
    }
}

// Throws away all edits in progress, including a name being typed, and starts again from the
// favourite.
void DeviceEditPanelController::reset()
{
    allowed_ = favorite_.allowedPowerActions;
    hideDevice_ = favorite_.hideDevice;
    name_ = favorite_.displayName();
    fieldText_ = name_;
    editing_ = false;
    hasEditedAlias_ = favorite_.editedAlias.has_value();
    Q_EMIT changed();
}

QVariantList DeviceEditPanelController::rows() const
{
    const auto texts = LocaleSettings::instance().currentTranslations();
    QVariantList out;
    for (const PowerAction row : permissionRows()) {
        // The display row stands for the pair.
        const QString label =
            row == PowerAction::displayOff ? texts->power().action().display() : powerActionLabel(row);
        out.append(QVariantMap{{QStringLiteral("action"), int(row)},
                               {QStringLiteral("label"), rowsAvailable_ ? label : label + QStringLiteral(" *")}});
    }
    return out;
}

QVariantList DeviceEditPanelController::checkedRows() const
{
    QVariantList out;
    // Walks the same list as rows(), so entry i here belongs to row i there. When rows are
    // unavailable, all read as unchecked, though allowed_ keeps its bits and confirm() returns
    // them.
    for (const PowerAction row : permissionRows())
        out.append(rowsAvailable_ && isPermissionRowChecked(allowed_, row));
    return out;
}

QString DeviceEditPanelController::footnote() const
{
    if (rowsAvailable_)
        return QString();
    return LocaleSettings::instance().currentTranslations()->deviceEdit().unavailableOn(QStringLiteral("macOS"));
}

void DeviceEditPanelController::startEditing()
{
    if (editing_)
        return;
    editing_ = true;
    Q_EMIT changed();
}

void DeviceEditPanelController::finishEditing(const QString &typed)
{
    // Blank text gives up the custom name: with alias "Labor", typing two spaces shows "Labor" and
    // leaves hasEditedAlias_ false, so confirm() sends no edited alias.
    const NameEdit edit = finishNameEdit(typed, favorite_.alias);
    name_ = edit.name;
    hasEditedAlias_ = edit.hasEditedAlias;
    fieldText_ = edit.name;
    editing_ = false;
    Q_EMIT changed();
}

void DeviceEditPanelController::setRowChecked(int action, bool checked)
{
    // The number comes from the view, so it is checked against the enum's range before the cast.
    if (!rowsAvailable_ || action < 0 || action > int(PowerAction::keepAwakeStop))
        return;
    allowed_ = withPermissionRow(allowed_, PowerAction(action), checked);
    Q_EMIT changed();
}

void DeviceEditPanelController::setHideDevice(bool hide)
{
    if (hideDevice_ == hide)
        return;
    hideDevice_ = hide;
    Q_EMIT changed();
}

void DeviceEditPanelController::confirm(const QString &typed)
{
    // Outside an edit, `typed` is ignored and the name last finished counts.
    if (editing_)
        finishEditing(typed);
    const FavoriteEdits edits{.editedAlias = hasEditedAlias_ ? std::optional(name_) : std::nullopt,
                              .allowedPowerActions = allowed_,
                              .hideDevice = hideDevice_};
    if (route() && mounted())
        route()->close(QVariant::fromValue(edits));
}

} // namespace vv::ui
