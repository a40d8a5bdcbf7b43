/*
 * Maps a page index to a tab, and a tab to its label and glyph names. Nothing is stored here: each
 * answer comes from the arguments alone, and homeTabIcon falls back on homeTabSelectedIcon for a
 * tab without an outlined glyph.
 */
#include "ui/home/home_tab.h"

#include "core/l10n/translations.h"

namespace vv::ui {

std::optional<HomeTab> homeTabAt(int index)
{
    // Checked before the cast, which would accept a stray number: 4 gives about, 5 gives nullopt.
    // homeTabCount has to grow with the enum, or a new last tab is refused.
    if (index < 0 || index >= homeTabCount)
        return std::nullopt;
    return HomeTab(index);
}

QString homeTabLabel(const Translations &t, HomeTab tab)
{
    switch (tab) {
    case HomeTab::power:
        return t.power().title();
    case HomeTab::history:
        return t.history().title();
    case HomeTab::devices:
        return t.devices().title();
    case HomeTab::settings:
        return t.settings().title();
    case HomeTab::about:
        return t.about().title();
    }
    return QString();
}

QString homeTabIcon(HomeTab tab)
{
    // The bundled font has an outlined form of the about icon only.
    if (tab == HomeTab::about)
        return QStringLiteral("info_outline");
    return homeTabSelectedIcon(tab);
}

QString homeTabSelectedIcon(HomeTab tab)
{
    switch (tab) {
    case HomeTab::power:
        return QStringLiteral("power_settings_new");
    case HomeTab::history:
        return QStringLiteral("history");
    case HomeTab::devices:
        return QStringLiteral("devices");
    case HomeTab::settings:
        return QStringLiteral("settings");
    case HomeTab::about:
        return QStringLiteral("info");
    }
    return QString();
}

} // namespace vv::ui
