// Builds the root of a language through the factory its generated unit defines.
#include "core/l10n/translation_units.h"

namespace vv {

// These factories are only declared here. Each needs a definition with exactly this signature in
// namespace vv somewhere in the linked program, or the build fails at the link step. A new
// language therefore takes three matching parts: that definition, a declaration in this list and a
// case in the switch below.
TranslationsPtr makeTranslationsAr(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsCs(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsDe(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsEl(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsEs(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsFi(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsFr(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsId(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsIt(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsJa(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsKo(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsNl(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsPl(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsPt(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsRo(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsRu(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsSv(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsTr(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsUk(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsZhHans(PluralResolver cardinalResolver, TranslationOverrides overrides);
TranslationsPtr makeTranslationsZhHant(PluralResolver cardinalResolver, TranslationOverrides overrides);

// Both arguments are taken by value and moved onward. Exactly one return statement runs per call,
// so each argument is handed over once and no branch sees a moved-from value.
TranslationsPtr constructTranslationRoot(AppLocale locale, PluralResolver resolver, TranslationOverrides overrides)
{
    // There is no default label, which lets a compiler with switch warnings enabled point out an
    // enumerator that has no case here.
    switch (locale) {
    case AppLocale::en:
        // en has no factory of its own: it leaves the switch and gets the plain Translations
        // object built at the end.
        break;
    case AppLocale::ar:
        // Each remaining case follows this pattern and returns directly. AppLocale::ar, for
        // example, calls makeTranslationsAr and never reaches the code after the switch, so no
        // break is needed.
        return makeTranslationsAr(std::move(resolver), std::move(overrides));
    case AppLocale::cs:
        return makeTranslationsCs(std::move(resolver), std::move(overrides));
    case AppLocale::de:
        return makeTranslationsDe(std::move(resolver), std::move(overrides));
    case AppLocale::el:
        return makeTranslationsEl(std::move(resolver), std::move(overrides));
    case AppLocale::es:
        return makeTranslationsEs(std::move(resolver), std::move(overrides));
    case AppLocale::fi:
        return makeTranslationsFi(std::move(resolver), std::move(overrides));
    case AppLocale::fr:
        return makeTranslationsFr(std::move(resolver), std::move(overrides));
    case AppLocale::id:
        return makeTranslationsId(std::move(resolver), std::move(overrides));
    case AppLocale::it:
        return makeTranslationsIt(std::move(resolver), std::move(overrides));
    case AppLocale::ja:
        return makeTranslationsJa(std::move(resolver), std::move(overrides));
    case AppLocale::ko:
        return makeTranslationsKo(std::move(resolver), std::move(overrides));
    case AppLocale::nl:
        return makeTranslationsNl(std::move(resolver), std::move(overrides));
    case AppLocale::pl:
        return makeTranslationsPl(std::move(resolver), std::move(overrides));
    case AppLocale::pt:
        return makeTranslationsPt(std::move(resolver), std::move(overrides));
    case AppLocale::ro:
        return makeTranslationsRo(std::move(resolver), std::move(overrides));
    case AppLocale::ru:
        return makeTranslationsRu(std::move(resolver), std::move(overrides));
    case AppLocale::sv:
        return makeTranslationsSv(std::move(resolver), std::move(overrides));
    case AppLocale::tr:
        return makeTranslationsTr(std::move(resolver), std::move(overrides));
    case AppLocale::uk:
        return makeTranslationsUk(std::move(resolver), std::move(overrides));
    // zhHans and zhHant are separate values with separate factories; neither falls back to the
    // other here.
    case AppLocale::zhHans:
        return makeTranslationsZhHans(std::move(resolver), std::move(overrides));
    case AppLocale::zhHant:
        return makeTranslationsZhHant(std::move(resolver), std::move(overrides));
    }
    // Also reached by a value that matches no case, such as an integer cast to AppLocale, so the
    // function returns a usable root for it as well. The arguments are still intact at this point,
    // because each branch that moves them has already returned. The object is created as const, so
    // holders of the shared pointer cannot alter it through that pointer.
    return std::make_shared<const Translations>(std::move(resolver), std::move(overrides));
}

} // namespace vv
