/*
 * Turns one power history entry into the texts and icon names of its row and detail view.
 * makeHistoryEntryView does the assembling: it works out the keep-awake duration once, passes it
 * to both the title and the status text, then joins name, direction mark and short time into the
 * subtitle. The status is built from a reason lookup and falls back to a plain result label. The
 * functions keep no state between calls, except for the per-thread break iterator in
 * ellipsizeLabel.
 */
#include "ui/history/history_presentation.h"

#include "core/l10n/action_texts.h"
#include "core/l10n/app_locale.h"
#include "core/l10n/date_skeleton.h"
#include "core/stores/power_history.h"
#include "ui/icons.h"

#include <QStringList>
#include <cmath>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace vv::ui {

namespace {
const QString separator = QStringLiteral(" \u2022 ");

QString tagOf(const Translations &t) { return localeTag(t.metadata().locale); }
} // namespace

HistoryEntryView makeHistoryEntryView(const Translations &t, const PowerHistoryEntry &entry,
                                      const std::optional<QString> &deviceName)
{
    std::optional<QString> duration;
    // Without stored seconds the duration stays empty, and the title and status then use their
    // wordings without a time.
    if ((entry.action == PowerAction::keepAwake || entry.action == PowerAction::keepAwakeStop) && entry.seconds)
        duration = keepAwakeDurationText(t, *entry.seconds);
    // The reason is looked up for performed entries too, but historyStatusText ignores it for
    // them.
    const QString status = historyStatusText(t, entry, duration, historyReasonText(t, entry));
    const QString mark = directionMark(entry.direction);

    // A name of another script keeps its own direction without reordering the marks and the time
    // around it (an Arabic name in an English line, a Latin one in an Arabic line).
    const std::optional<QString> name =
        deviceName ? std::optional(QStringLiteral("\u2068") + *deviceName + QStringLiteral("\u2069")) : std::nullopt;
    // Absent parts are left out before the join, so no separator dangles: a local entry without a
    // device name has just the time as its subtitle.
    QStringList parts;
    if (name)
        parts << *name;
    if (!mark.isEmpty())
        parts << mark;
    parts << historyShortTimeText(t, entry.timestamp);

    HistoryEntryView view{
        .title = historyTitle(t, entry, duration),
        .subtitle = parts.join(separator),
        .action = entry.action,
        .result = entry.result,
        .deviceType = entry.deviceType,
        .details = {},
    };
    // The device line joins the name with the mark and its label, as in "name • ↓ (Received)". A
    // local entry has no mark and shows the bare name, without empty brackets.
    if (name) {
        const QString text = mark.isEmpty() ? *name
                                            : *name + separator + mark + QStringLiteral(" (")
                                                  + directionLabel(t, entry.direction) + QLatin1Char(')');
        view.details.append({HistoryDetailKind::device, text});
    }
    view.details.append({HistoryDetailKind::time, historyTimeText(t, entry.timestamp)});
    view.details.append({HistoryDetailKind::status, status});
    return view;
}

QString historyTitle(const Translations &t, const PowerHistoryEntry &entry, const std::optional<QString> &durationText)
{
    // A keepAwakeStop entry may carry a duration as well, but its title stays the plain action
    // label; the time can still appear in its success text.
    if (entry.action == PowerAction::keepAwake && durationText)
        return t.history().keepAwakeFor(*durationText);
    return powerActionLabel(t, entry.action);
}

QString historyStatusText(const Translations &t, const PowerHistoryEntry &entry,
                          const std::optional<QString> &durationText, const std::optional<QString> &reasonText)
{
    // Success comes first: a reason or status code on a performed entry is never shown.
    if (entry.result == PowerHistoryResult::performed)
        return historySuccessText(t, entry, durationText);
    QString text = reasonText.value_or(historyResultLabel(t, entry.result));
    // The number is added even when the text before it was derived from that same code, so an
    // entry with code 5 ends in "(#5)" whatever its wording.
    if (entry.statusCode)
        text += QStringLiteral(" (#") + QString::number(*entry.statusCode) + QLatin1Char(')');
    return text;
}

// The sources go from most to least specific: the entry's own reason, then the meaning of its
// status code, then a general text for failures. An ignored entry with neither gives nullopt,
// which makes historyStatusText use the result label.
std::optional<QString> historyReasonText(const Translations &t, const PowerHistoryEntry &entry)
{
    if (entry.reason && !entry.reason->isEmpty())
        return powerErrorText(t, *entry.reason);
    if (entry.statusCode)
        if (const auto code = powerErrorCodeOfStatus(*entry.statusCode))
            return powerErrorText(t, *code);
    if (entry.result == PowerHistoryResult::failed)
        return t.history().reason().requestFailed();
    return std::nullopt;
}

QString historyResultLabel(const Translations &t, PowerHistoryResult result)
{
    const auto &r = t.history().result();
    switch (result) {
    case PowerHistoryResult::performed:
        return r.performed();
    case PowerHistoryResult::ignored:
        return r.ignored();
    case PowerHistoryResult::failed:
        return r.failed();
    }
    // Reached just for a value outside the enumerators above; the text is then empty.
    return QString();
}

QString historySuccessText(const Translations &t, const PowerHistoryEntry &entry,
                           const std::optional<QString> &durationText)
{
    const auto &s = t.history().success();
    switch (entry.action) {
    case PowerAction::wake:
        return s.wake();
    case PowerAction::sleep:
        return s.sleep();
    case PowerAction::lock:
        return s.lock();
    case PowerAction::displayOn:
        return s.displayOn();
    case PowerAction::displayOff:
        return s.displayOff();
    case PowerAction::restart:
        return s.restart();
    case PowerAction::shutdown:
        return s.shutdown();
    case PowerAction::logout:
        return s.logout();
    case PowerAction::keepAwake:
        return s.keepAwakeStarted();
    case PowerAction::keepAwakeStop:
        // The first matching cause wins, and a stop that matches none of the three reads as a
        // plain stop. The duration is used just for an elapsed one.
        if (isKeepAwakeElapsed(entry))
            return durationText ? s.keepAwakeElapsedAfter(*durationText) : s.keepAwakeElapsed();
        if (isAppExitReason(entry))
            return s.keepAwakeAppExit();
        if (isPowerActionReason(entry))
            return s.keepAwakePowerAction();
        return s.keepAwakeStopped();
    }
    return QString();
}

QString keepAwakeDurationText(const Translations &t, qint64 seconds)
{
    // Rounding comes before the split, so minutes carry into hours: 3599 s becomes 60 min and then
    // 1 h 0 min, never 0 h 60 min. The lower bound turns 20 s, zero and negative values into 1
    // min.
    const qint64 minutes = std::max<qint64>(1, std::llround(double(seconds) / 60.0));
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    QStringList parts;
    if (hours > 0)
        parts << t.duration().hoursShort(hours);
    // Zero minutes are dropped after full hours: 7200 s gives 120 min, so hours is 2, rest is 0
    // and the hours part stands alone.
    if (rest > 0 || hours == 0)
        parts << t.duration().minutesShort(rest);
    return parts.join(QLatin1Char(' '));
}

QString historyTimeText(const Translations &t, const DateTime &timestamp)
{
    const QString tag = tagOf(t);
    // Date and time are formatted separately and joined by a space, so the order is date first in
    // every language. The j in the skeleton asks for the locale's preferred hour cycle.
    return formatSkeleton(timestamp, u"yMd", tag) + QLatin1Char(' ') + formatSkeleton(timestamp, u"jms", tag);
}

QString historyShortTimeText(const Translations &t, const DateTime &timestamp)
{
    const QString tag = tagOf(t);
    return formatSkeleton(timestamp, u"yMd", tag) + QLatin1Char(' ') + formatSkeleton(timestamp, u"jm", tag);
}

QString directionLabel(const Translations &t, PowerHistoryDirection direction)
{
    switch (direction) {
    case PowerHistoryDirection::incoming:
        return t.history().direction().received();
    case PowerHistoryDirection::outgoing:
        return t.history().direction().sent();
    case PowerHistoryDirection::local:
        break;
    }
    return QString();
}

QString directionMark(PowerHistoryDirection direction)
{
    switch (direction) {
    case PowerHistoryDirection::incoming:
        return QStringLiteral("\u2193");
    case PowerHistoryDirection::outgoing:
        return QStringLiteral("\u2191");
    case PowerHistoryDirection::local:
        break;
    }
    return QString();
}

QString ellipsizeLabel(const QString &text)
{
    constexpr int longest = 32;
    constexpr int kept = 29;
    // A cheap bound first: no text of up to 32 UTF-16 units has more than 32 characters.
    if (text.size() <= longest)
        return text;
    // A break iterator holds its text and position, so each thread has its own, created at the
    // first label that passes the size check. If creation fails, the pointer stays null for that
    // thread and its labels are returned uncut.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    if (!characters)
        return text;
    // The iterator keeps a reference to its text: it gets a read-only alias of the text's buffer
    // and lets go of it (an empty text of its own) before returning.
    static const icu::UnicodeString nothing;
    // The length is passed explicitly, so the alias does not rely on a terminator. The text must
    // stay alive and unchanged while the iterator uses it.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    characters->setText(alias);
    int count = 0;
    int32_t cut = 0;
    // Each step ends at a character boundary given in UTF-16 units, the same units that
    // text.left() takes. Twenty emoji of two units each have size 40 and enter the loop, but count
    // reaches just 20 and the text is returned whole.
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) {
        ++count;
        // The cut is noted in passing, since the loop learns only later whether it is needed. With
        // 33 characters, cut is set at the 29th and used at the 33rd; with exactly 32 it is never
        // used.
        if (count == kept)
            cut = end;
        if (count > longest) {
            characters->setText(nothing);
            return text.left(cut) + QStringLiteral("...");
        }
    }
    characters->setText(nothing);
    return text;
}

QString historyDetailIconName(const HistoryDetail &detail, const HistoryEntryView &view)
{
    switch (detail.kind) {
    case HistoryDetailKind::device:
        // The type is optional; without one the line gets the generic devices icon.
        return view.deviceType ? deviceTypeIconName(*view.deviceType) : QStringLiteral("devices");
    case HistoryDetailKind::time:
        return QStringLiteral("schedule");
    case HistoryDetailKind::status:
        // An ignored entry gets the error icon as well as a failed one, whatever its action.
        return view.result == PowerHistoryResult::performed ? powerActionIconName(view.action)
                                                            : QStringLiteral("error");
    }
    return QString();
}

} // namespace vv::ui
