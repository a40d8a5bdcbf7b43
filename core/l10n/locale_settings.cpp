/*
 * Keeps one translation root per loaded language and tracks which language is current. Selections
 * by value, by tag or by device all go through select(), which loads the root before switching and
 * then emits the signals. Coroutines can resume after the controller is destroyed, so they hold a
 * QPointer to it and test that after waiting before they touch members.
 */
#include "core/l10n/locale_settings.h"

#include "core/coro.h"
#include "core/models/enums.h"

#include <QCoroSignal>
#include <QPointer>

namespace vv {

LocaleSettings::LocaleSettings(Timers &timers, DeviceLanguages deviceLanguages, QObject *parent)
    : QObject(parent), units_(timers), deviceLanguages_(std::move(deviceLanguages))
{
    if (!deviceLanguages_)
        deviceLanguages_ = [] { return QLocale::system().uiLanguages(); };
    // English is built synchronously so that currentTranslations() has a root to return from the
    // start, before any load has run.
    roots_.insert(int(baseLocale), buildTranslationsSync(units_, baseLocale));
}

LocaleSettings &LocaleSettings::instance()
{
    // Lives to the end of the process; views and the tray read it until the last moment.
    static LocaleSettings *settings = new LocaleSettings();
    return *settings;
}

TranslationsPtr LocaleSettings::currentTranslations() const
{
    if (auto root = roots_.value(int(currentAppLocale())))
        return root;
    return roots_.value(int(baseLocale));
}

QList<QLocale> LocaleSettings::supportedLocales()
{
    QList<QLocale> out;
    for (int i = 0; i < appLocaleCount; ++i)
        out.append(QLocale(localeTag(AppLocale(i))));
    return out;
}

QList<AppLocale> LocaleSettings::loadedLocales() const
{
    QList<AppLocale> out;
    for (auto it = roots_.begin(); it != roots_.end(); ++it)
        out.append(AppLocale(it.key()));
    return out;
}

void LocaleSettings::storeRoot(AppLocale locale, TranslationsPtr root)
{
    roots_.insert(int(locale), std::move(root));
    // Replacing the root of another language changes no visible text, so it stays silent.
    if (locale == currentAppLocale())
        Q_EMIT translationsChanged();
}

QCoro::Task<void> LocaleSettings::loadLocale(AppLocale locale)
{
    QPointer<LocaleSettings> self(this);
    if (isLoaded(locale))
        co_return;
    if (isLoading(locale)) {
        // localeLoaded is emitted for every language, so each wake-up has to check whether this
        // one is finished.
        while (self && self->isLoading(locale))
            co_await qCoro(this, &LocaleSettings::localeLoaded);
        co_return;
    }
    loading_.insert(int(locale));
    TranslationsPtr root;
    try {
        root = co_await loadTranslations(units_, locale, {}, resolvers_.value(int(locale)));
    } catch (...) {
        if (self) {
            // The mark is removed before the signal because waiting coroutines test it when they
            // wake. The signal is sent on failure too, or they would stay suspended until some
            // other language finished.
            loading_.remove(int(locale));
            Q_EMIT localeLoaded(locale);
        }
        throw;
    }
    if (!self)
        co_return;
    // The root is stored before localeLoaded is emitted, so that those who waited find it.
    loading_.remove(int(locale));
    storeRoot(locale, std::move(root));
    Q_EMIT localeLoaded(locale);
}

QCoro::Task<void> LocaleSettings::loadAllLocales()
{
    QPointer<LocaleSettings> self(this);
    // Loads one language after another; an exception ends the loop and leaves the rest unloaded.
    for (int i = 0; i < appLocaleCount && self; ++i)
        co_await loadLocale(AppLocale(i));
}

QCoro::Task<void> LocaleSettings::select(AppLocale locale, bool followDevice)
{
    QPointer<LocaleSettings> self(this);
    // If fr takes number 1 and de takes 2 while fr is loading, fr finds 1 != 2 and stops,
    // whichever load ends first. Its root stays loaded. A load that throws leaves the current
    // language and the follow flag as they were.
    const quint64 mine = ++selection_;
    co_await loadLocale(locale);
    // A later selection made while this one loaded has the last word.
    if (!self || mine != selection_)
        co_return;
    // Set before the early return, since choosing the language already in use can still turn
    // following on or off.
    followDevice_ = followDevice;
    // An empty current_ equals no language, so the first selection of English also emits the
    // signals.
    if (current_ == locale)
        co_return;
    current_ = locale;
    Q_EMIT localeChanged();
    Q_EMIT translationsChanged();
}

QCoro::Task<void> LocaleSettings::selectLocale(AppLocale locale) { return select(locale, false); }

QCoro::Task<void> LocaleSettings::selectLocaleByTag(QString tag) { return select(matchLocaleTag(tag), false); }

QCoro::Task<void> LocaleSettings::followDeviceLocale() { return select(findDeviceLocale(), true); }

AppLocale LocaleSettings::findDeviceLocale() const { return vv::findDeviceLocale(deviceLanguages_()); }

void LocaleSettings::deviceLanguagesChanged()
{
    if (followDevice_)
        startDetached(followDeviceLocale(), loggers::init(), QStringLiteral("Following the device language failed"));
}

QCoro::Task<void> LocaleSettings::setPluralResolver(AppLocale locale, PluralResolver resolver)
{
    QPointer<LocaleSettings> self(this);
    // Recorded before loading, so a load started here already uses it. A root that existed or was
    // being loaded may have the earlier rule, which is why it is built again below.
    resolvers_.insert(int(locale), resolver);
    co_await loadLocale(locale);
    if (!self)
        co_return;
    TranslationOverrides overrides;
    // The overrides belong to the old root and would be lost if they were not handed to the new
    // one.
    if (const auto old = roots_.value(int(locale)))
        overrides = old->metadata().overrides;
    auto root = co_await loadTranslations(units_, locale, std::move(overrides), std::move(resolver));
    if (self)
        storeRoot(locale, std::move(root));
}

QCoro::Task<void> LocaleSettings::installStartupPluralRules()
{
    static const AppLocale builtIn[] = {AppLocale::cs, AppLocale::de, AppLocale::en, AppLocale::es,
                                        AppLocale::fr, AppLocale::it, AppLocale::ru, AppLocale::sv};
    QPointer<LocaleSettings> self(this);
    for (int i = 0; i < appLocaleCount && self; ++i) {
        const AppLocale l = AppLocale(i);
        if (std::find(std::begin(builtIn), std::end(builtIn), l) != std::end(builtIn))
            continue;
        // One being loaded now is rebuilt with the rule once it is there.
        if (isLoaded(l) || isLoading(l))
            co_await setPluralResolver(l, pluralResolverSimple);
        else
            resolvers_.insert(i, pluralResolverSimple);
    }
}

QString LocaleSettings::languageNameOf(AppLocale locale) const
{
    const auto root = roots_.value(int(locale));
    return root ? root->languageName() : QString();
}

QString LocaleSettings::deviceTypeLabel(DeviceType type) const
{
    return currentTranslations()->deviceTypes().value(int(type));
}

} // namespace vv
