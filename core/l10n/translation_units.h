#pragma once
// The per-language translation units and the two ways of building a root from them.
#include "core/clock.h"
#include "core/l10n/translations.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <memory>
#include <stdexcept>

namespace vv {

using TranslationsPtr = std::shared_ptr<const Translations>;

class TranslationUnitNotLoaded : public std::runtime_error {
public:
    explicit TranslationUnitNotLoaded(AppLocale locale);
    AppLocale locale() const { return locale_; }

private:
    AppLocale locale_;
};

// Which language units are loaded. Every unit ships inside the program, but a language's tables
// count as present only after its load step, which completes on a later turn of the event loop:
// the order of loading and the English fallback while a language loads stay what users see.
class TranslationUnits : public QObject {
    Q_OBJECT
public:
    explicit TranslationUnits(Timers &timers = qtTimers(), QObject *parent = nullptr);

    bool isLoaded(AppLocale locale) const; // English is always loaded
    // Completes once the unit is loaded; a load already under way is joined, not repeated.
    QCoro::Task<void> load(AppLocale locale);

Q_SIGNALS:
    void unitLoaded(vv::AppLocale locale);

private:
    Timers &timers_;
    QSet<int> loaded_;
    QSet<int> loading_;
};

// A new root without waiting: English always, any other language only once its unit is loaded;
// throws TranslationUnitNotLoaded otherwise and builds nothing.
TranslationsPtr buildTranslationsSync(const TranslationUnits &units, AppLocale locale);

// A new root with the given overrides and resolver, after loading the language's unit if needed.
QCoro::Task<TranslationsPtr> loadTranslations(TranslationUnits &units, AppLocale locale,
                                              TranslationOverrides overrides = {},
                                              PluralResolver cardinalResolver = {});

// Constructs the root class of a language (the language tables provide it).
TranslationsPtr constructTranslationRoot(AppLocale locale, PluralResolver resolver, TranslationOverrides overrides);

} // namespace vv
