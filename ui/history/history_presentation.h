#pragma once
// How one history entry reads: its title, subtitle, detail lines and status, in the language of
// the given translations. Pure functions of the entry, the device name and the language.
#include "core/l10n/translations.h"
#include "core/models/power_history_entry.h"

#include <QList>
#include <QString>
#include <optional>

namespace vv::ui {

enum class HistoryDetailKind { device, time, status };

struct HistoryDetail {
    HistoryDetailKind kind = HistoryDetailKind::status;
    QString text;
    bool operator==(const HistoryDetail &) const = default;
};

struct HistoryEntryView {
    QString title;
    QString subtitle;
    PowerAction action = PowerAction::wake;
    PowerHistoryResult result = PowerHistoryResult::performed;
    std::optional<DeviceType> deviceType;
    QList<HistoryDetail> details; // device (when a name is given), time, status
    bool operator==(const HistoryEntryView &) const = default;
};

// The device name is written as an isolated run (U+2068 ... U+2069): it comes from a peer and
// may be of either direction.
HistoryEntryView makeHistoryEntryView(const Translations &t, const PowerHistoryEntry &entry,
                                      const std::optional<QString> &deviceName);

QString historyTitle(const Translations &t, const PowerHistoryEntry &entry, const std::optional<QString> &durationText);
QString historyStatusText(const Translations &t, const PowerHistoryEntry &entry,
                          const std::optional<QString> &durationText, const std::optional<QString> &reasonText);
// The reason of an entry that was not performed; none when there is nothing to say beyond the result.
std::optional<QString> historyReasonText(const Translations &t, const PowerHistoryEntry &entry);
QString historyResultLabel(const Translations &t, PowerHistoryResult result);
QString historySuccessText(const Translations &t, const PowerHistoryEntry &entry,
                           const std::optional<QString> &durationText);
// Whole minutes, halves rounded up, at least one: "1 hr 30 min", "2 hr", "1 min".
QString keepAwakeDurationText(const Translations &t, qint64 seconds);
// Local date and time in the language's own patterns: with seconds, and the short form without.
QString historyTimeText(const Translations &t, const DateTime &timestamp);
QString historyShortTimeText(const Translations &t, const DateTime &timestamp);
// "Received" / "Sent"; a local entry has none.
QString directionLabel(const Translations &t, PowerHistoryDirection direction);
// "↓" / "↑"; a local entry has none.
QString directionMark(PowerHistoryDirection direction);

// Labels of 33 or more characters become their first 29 and "...". A character is what a reader
// sees as one (a code point with its combining marks, an emoji sequence), never cut in two.
QString ellipsizeLabel(const QString &text);

// Icon names of the detail lines: the device type's, a clock, the action's or an alert.
QString historyDetailIconName(const HistoryDetail &detail, const HistoryEntryView &view);

} // namespace vv::ui
