#pragma once
// What changes the history or acts on one entry: clearing all or one device's entries after a
// confirmation, deleting the selected entries, the details sheet of an entry. The history page,
// the settings page and the home shell's clear button call them with their own controller, whose
// mounting decides whether a notice still shows.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <optional>

namespace vv::ui {

class PageController;

// The device filter the history page shows, kept for the whole process: the page writes it, the
// home shell's clear button reads it at the moment of the tap. A device is its fingerprint; a
// sender refused before it was identified, its address; neither, this computer's own entries.
struct SelectedHistoryFilter {
    int index = -1; // -1: all entries
    int filterCount = 0;
    std::optional<QString> fingerprint;
    std::optional<QString> address;
    std::optional<QString> name;
};
SelectedHistoryFilter &selectedHistoryFilter();

// Nothing when the history is empty. Otherwise asks "Clear history?" (all) or "Clear history for
// <name, else fingerprint>?", and on OK clears everything or that device's entries (the one with
// the fingerprint; without one, the sender at `address`; without either, this computer's own);
// the notice, or the error of a failed write, shows while `page` is mounted.
QCoro::Task<void> confirmClearHistory(PageController *page, bool all = true, std::optional<QString> name = std::nullopt,
                                      std::optional<QString> fingerprint = std::nullopt,
                                      std::optional<QString> address = std::nullopt);
// The home shell's button: clears what the remembered filter shows (all entries while it is -1).
QCoro::Task<void> confirmClearHistory(PageController *page, SelectedHistoryFilter filter);

// Asks "Delete selected?" and removes exactly the entries with these ids (not whatever else
// arrived meanwhile). False when nothing was selected or the user did not confirm.
QCoro::Task<bool> deleteSelectedHistory(PageController *page, QSet<QString> ids);

// One entry as its row resolved it: the full device name, and the favourite and nearby device of
// its fingerprint, when there are.
struct HistoryItem {
    PowerHistoryEntry entry;
    QString deviceName;
    std::optional<FavoriteDevice> favorite;
    std::optional<Device> device;
};

// Only entries of this computer or of an identified device can be repeated: an outsider's refused
// request never becomes an action here.
bool canRepeatHistoryEntry(const PowerHistoryEntry &entry);

// The entry's details sheet; its "Repeat" answers true.
QCoro::Task<bool> showHistoryEntrySheet(PageController *page, HistoryItem item);

// Carries out the entry's action again through the power sheet's dispatch, so its history
// entries, notices and permission prompt are the sheet's own. An outgoing entry goes to its
// device, which must be in the nearby list (a wake too), without a confirmation; any other entry
// runs on this computer, and its restart, shut down and log out ask first while the settings say
// so. False when it was not tried (the device offline, wake on this computer, the question
// declined) or failed.
QCoro::Task<bool> repeatFromHistory(PageController *page, HistoryItem item);

} // namespace vv::ui
