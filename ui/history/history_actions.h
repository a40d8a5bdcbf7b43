#pragma once
// The history page's device filter as the rest of the program sees it, and clearing the history
// after a confirmation (from the history tab's button and the settings page).
#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv::ui {

class PageController;

// The device filter the history page shows, kept for the whole process: the page writes it, the
// home shell's clear button reads it at the moment of the tap.
struct SelectedHistoryFilter {
    int index = -1; // -1: all entries
    int filterCount = 0;
    std::optional<QString> fingerprint;
    std::optional<QString> name;
};
SelectedHistoryFilter &selectedHistoryFilter();

// Nothing when the history is empty. Otherwise asks "Clear history?" (all) or "Clear history for
// <name, else fingerprint>?", and on OK clears everything or the entries with that fingerprint
// (none: the entries without one, this computer's own); the notice shows while `page` is mounted.
QCoro::Task<void> confirmClearHistory(PageController *page, bool all = true, std::optional<QString> name = std::nullopt,
                                      std::optional<QString> fingerprint = std::nullopt);

} // namespace vv::ui
