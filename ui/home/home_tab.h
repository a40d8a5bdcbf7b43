#pragma once
// The tabs of the home shell and the one notifier that says which is in front. Only the shell's
// selectHomeTab and the start sequence's first step change it.
#include "core/notifier.h"
#include "core/providers.h"

#include <QString>
#include <optional>

namespace vv {
class Translations;
}

namespace vv::ui {

// Every list of tabs follows this order; the index is the page view's page.
enum class HomeTab { power, history, devices, settings, about };
inline constexpr int homeTabCount = 5;

// None outside 0..4.
std::optional<HomeTab> homeTabAt(int index);

// "Power", "History", "Devices", "Settings", "About" in the current language.
QString homeTabLabel(const Translations &t, HomeTab tab);

// Glyph names of the icon font: the outlined form for a tab that is not selected and the filled
// one for the selected tab. Where the font has only one form both are the same, and the view
// draws the unselected one lighter.
QString homeTabIcon(HomeTab tab);
QString homeTabSelectedIcon(HomeTab tab);
inline bool homeTabHasOutlinedIcon(HomeTab tab) { return homeTabIcon(tab) != homeTabSelectedIcon(tab); }

struct SelectHomeTabAction {
    HomeTab tab;
};

class HomeTabNotifier : public StateNotifier<HomeTab> {
    Q_OBJECT
public:
    HomeTabNotifier() : StateNotifier(HomeTab::power) {}
    void dispatch(const SelectHomeTabAction &action)
    {
        if (action.tab != state())
            setState(action.tab);
    }
};

inline const Provider<HomeTabNotifier> homeTabProvider{
    QStringLiteral("homeTabProvider"), [](ProviderContainer &) { return std::make_shared<HomeTabNotifier>(); }};

} // namespace vv::ui
