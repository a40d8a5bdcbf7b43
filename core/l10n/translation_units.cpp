/*
 * Tracks each language's load in two sets, under way and done, and builds roots once a unit is
 * done. Both builders end in constructTranslationRoot; one throws where the other waits.
 */
#include "core/l10n/translation_units.h"

#include <QCoroSignal>

namespace vv {

TranslationUnitNotLoaded::TranslationUnitNotLoaded(AppLocale locale)
    : std::runtime_error("the translation unit of \"" + localeTag(locale).toStdString() + "\" is not loaded"),
      locale_(locale)
{}

TranslationUnits::TranslationUnits(Timers &timers, QObject *parent) : QObject(parent), timers_(timers)
{
    loaded_.insert(int(baseLocale));
}

bool TranslationUnits::isLoaded(AppLocale locale) const { return loaded_.contains(int(locale)); }

QCoro::Task<void> TranslationUnits::load(AppLocale locale)
{
    // The object may be destroyed while the coroutine is suspended, so members are touched again
    // only after checking this pointer.
    QPointer<TranslationUnits> self(this);
    if (isLoaded(locale))
        co_return;
    if (loading_.contains(int(locale))) {
        // unitLoaded fires for any language, so a waiter for German woken by French has to check
        // again and wait on.
        while (self && !self->isLoaded(locale))
            co_await qCoro(this, &TranslationUnits::unitLoaded);
        co_return;
    }
    // Marked before suspending, so that a second caller joins this load.
    loading_.insert(int(locale));
    co_await timers_.sleep(Millis(0));
    if (!self)
        co_return;
    loading_.remove(int(locale));
    loaded_.insert(int(locale));
    // Both sets are updated first, so listeners already see the unit as loaded.
    Q_EMIT unitLoaded(locale);
}

TranslationsPtr buildTranslationsSync(const TranslationUnits &units, AppLocale locale)
{
    if (!units.isLoaded(locale))
        throw TranslationUnitNotLoaded(locale);
    return constructTranslationRoot(locale, {}, {});
}

QCoro::Task<TranslationsPtr> loadTranslations(TranslationUnits &units, AppLocale locale, TranslationOverrides overrides,
                                              PluralResolver cardinalResolver)
{
    if (locale != baseLocale)
        co_await units.load(locale);
    co_return constructTranslationRoot(locale, std::move(cardinalResolver), std::move(overrides));
}

} // namespace vv
