#pragma once
// The one locale controller: which languages are loaded, which one is current, and the texts of it.
#include "core/l10n/locale_match.h"
#include "core/l10n/translation_units.h"

#include <QCoroTask>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

namespace vv {

// Declared only: moc predefines "linux", one of its values (core/models/enums.h).
enum class DeviceType;

class LocaleSettings : public QObject {
    Q_OBJECT
public:
    using DeviceLanguages = std::function<QStringList()>;

    // deviceLanguages: the device's preferred languages in its order; by default the system's.
    explicit LocaleSettings(Timers &timers = qtTimers(), DeviceLanguages deviceLanguages = {},
                            QObject *parent = nullptr);
    // The process's controller, made on first use.
    static LocaleSettings &instance();

    // The root of the current language, or English while that language is not loaded.
    TranslationsPtr currentTranslations() const;
    // The current locale state: none until a language is chosen (it then resolves to English).
    std::optional<AppLocale> currentLocaleState() const { return current_; }
    AppLocale currentAppLocale() const { return current_.value_or(baseLocale); }
    bool followsDevice() const { return followDevice_; }
    // The 22 languages as (language, script) locales, for the application shell.
    static QList<QLocale> supportedLocales();

    bool isLoaded(AppLocale locale) const { return roots_.contains(int(locale)); }
    bool isLoading(AppLocale locale) const { return loading_.contains(int(locale)); }
    QList<AppLocale> loadedLocales() const;
    // The loaded root of a language, or null.
    TranslationsPtr translationsFor(AppLocale locale) const { return roots_.value(int(locale)); }
    TranslationUnits &units() { return units_; }

    // Loads a language unless it is loaded; a load already under way is joined, so the caller
    // never goes on before the root exists.
    QCoro::Task<void> loadLocale(AppLocale locale);
    QCoro::Task<void> loadAllLocales();
    // Load, make current, clear the follow-device flag. Of overlapping selections the last one wins.
    QCoro::Task<void> selectLocale(AppLocale locale);
    QCoro::Task<void> selectLocaleByTag(QString tag);
    QCoro::Task<void> followDeviceLocale();
    // Rebuilds a language's root with a resolver, keeping its overrides; later loads keep it.
    QCoro::Task<void> setPluralResolver(AppLocale locale, PluralResolver resolver);
    // Start-up: the simple rule for every language without a built-in one. A language not loaded
    // is not loaded for it: it gets the rule when it is.
    QCoro::Task<void> installStartupPluralRules();

    AppLocale findDeviceLocale() const;
    // The device's language list changed: follow it again while following is on.
    void deviceLanguagesChanged();

    // The language's own name from its loaded root; "" while it is not loaded.
    QString languageNameOf(AppLocale locale) const;
    // The current language's name of a device type ("This Device").
    QString deviceTypeLabel(DeviceType type) const;

Q_SIGNALS:
    void localeChanged();       // the current locale state took another value
    void translationsChanged(); // the current root is another object (language switch, load, new resolver)
    void localeLoaded(vv::AppLocale locale);

private:
    QCoro::Task<void> select(AppLocale locale, bool followDevice);
    void storeRoot(AppLocale locale, TranslationsPtr root);

    TranslationUnits units_;
    QMap<int, TranslationsPtr> roots_;
    QMap<int, PluralResolver> resolvers_; // installed rules, for languages loaded later
    QSet<int> loading_;
    DeviceLanguages deviceLanguages_;
    bool followDevice_ = false;
    std::optional<AppLocale> current_;
    quint64 selection_ = 0;
};

} // namespace vv
