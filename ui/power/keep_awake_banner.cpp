/*
 * Derives the banner's text and ring from the keep-awake provider's end time and the current
 * clock. Provider changes, language changes and a one-second ticker all lead to refresh(), which
 * signals only when a shown value differs. Stopping runs as a coroutine that sets only its own
 * flag; the other values come through refresh().
 */
#include "ui/power/keep_awake_banner.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "net/power/keep_awake.h"
#include "ui/power/power_dispatch.h"
#include "ui/power/remaining_time.h"

#include <algorithm>

namespace vv::ui {

KeepAwakeBannerController::~KeepAwakeBannerController() { ticker_.reset(); }

void KeepAwakeBannerController::start()
{
    connect(&read(keepAwakeProvider), &Notifier::changed, this, &KeepAwakeBannerController::refresh);
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &KeepAwakeBannerController::refresh);
    refresh();
    // Ticks also while idle; it then changes nothing.
    ticker_ = ui().timers().repeating(tickInterval, [this] {
        // A new period arrives through the provider's signal, so ticks are needed only to count
        // down and to notice the end.
        if (mounted() && active_)
            refresh();
    });
}

void KeepAwakeBannerController::refresh()
{
    const KeepAwakeState &state = read(keepAwakeProvider).state();
    const Clock &clock = ui().clock();
    const qint64 now = clock.nowMicros();
    const bool active = state.until && now < state.until->microsSinceEpoch();
    const auto t = LocaleSettings::instance().currentTranslations();
    QString text;
    double progress = -1;
    if (active) {
        // Whole seconds, rounded down: with 0.4 s to go the banner is still active and shows zero.
        const qint64 left = (state.until->microsSinceEpoch() - now) / 1'000'000;
        text = t->power().keepAwakeActive(formatRemaining(Millis(std::max<qint64>(0, left) * 1000)));
        if (state.startedAt) {
            const qint64 total = (state.until->microsSinceEpoch() - state.startedAt->microsSinceEpoch()) / 1'000'000;
            // A period of 60 s with 45.5 s to go gives 45 / 60 = 0.75. Without a start time, or
            // with a total under one second, progress stays -1.
            if (total > 0)
                progress = std::clamp(double(std::max<qint64>(0, left)) / double(total), 0.0, 1.0);
        }
    } else {
        text = t->power().selectDevice();
    }
    if (active == active_ && text == text_ && progress == progress_)
        return;
    active_ = active;
    text_ = text;
    progress_ = progress;
    Q_EMIT changed();
}

void KeepAwakeBannerController::stop()
{
    if (stopping_)
        return;
    startDetached(stopKeepAwakeFromBanner(), loggers::powerController(), QStringLiteral("Keep-awake stop failed"));
}

QCoro::Task<void> KeepAwakeBannerController::stopKeepAwakeFromBanner()
{
    // Checked here as well as in stop(), because this coroutine is public and can be started
    // directly.
    if (stopping_)
        co_return;
    QPointer<KeepAwakeBannerController> self(this);
    // Set before the first wait, so that a second press already finds it.
    stopping_ = true;
    Q_EMIT changed();
    co_await stopLocalKeepAwake(*this);
    // The page may have been closed during the wait, and the members are then gone.
    if (!self)
        co_return;
    stopping_ = false;
    Q_EMIT changed();
}

} // namespace vv::ui
