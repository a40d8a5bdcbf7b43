#include "core/l10n/translation_units.h"

#include "i18n/translations_ar.h"
#include "i18n/translations_cs.h"
#include "i18n/translations_de.h"
#include "i18n/translations_el.h"
#include "i18n/translations_es.h"
#include "i18n/translations_fi.h"
#include "i18n/translations_fr.h"
#include "i18n/translations_id.h"
#include "i18n/translations_it.h"
#include "i18n/translations_ja.h"
#include "i18n/translations_ko.h"
#include "i18n/translations_nl.h"
#include "i18n/translations_pl.h"
#include "i18n/translations_pt.h"
#include "i18n/translations_ro.h"
#include "i18n/translations_ru.h"
#include "i18n/translations_sv.h"
#include "i18n/translations_tr.h"
#include "i18n/translations_uk.h"
#include "i18n/translations_zh_hans.h"
#include "i18n/translations_zh_hant.h"

namespace vv {

TranslationsPtr constructTranslationRoot(AppLocale locale, PluralResolver resolver, TranslationOverrides overrides)
{
    switch (locale) {
    case AppLocale::en:
        break;
    case AppLocale::ar:
        return std::make_shared<const TranslationsAr>(std::move(resolver), std::move(overrides));
    case AppLocale::cs:
        return std::make_shared<const TranslationsCs>(std::move(resolver), std::move(overrides));
    case AppLocale::de:
        return std::make_shared<const TranslationsDe>(std::move(resolver), std::move(overrides));
    case AppLocale::el:
        return std::make_shared<const TranslationsEl>(std::move(resolver), std::move(overrides));
    case AppLocale::es:
        return std::make_shared<const TranslationsEs>(std::move(resolver), std::move(overrides));
    case AppLocale::fi:
        return std::make_shared<const TranslationsFi>(std::move(resolver), std::move(overrides));
    case AppLocale::fr:
        return std::make_shared<const TranslationsFr>(std::move(resolver), std::move(overrides));
    case AppLocale::id:
        return std::make_shared<const TranslationsId>(std::move(resolver), std::move(overrides));
    case AppLocale::it:
        return std::make_shared<const TranslationsIt>(std::move(resolver), std::move(overrides));
    case AppLocale::ja:
        return std::make_shared<const TranslationsJa>(std::move(resolver), std::move(overrides));
    case AppLocale::ko:
        return std::make_shared<const TranslationsKo>(std::move(resolver), std::move(overrides));
    case AppLocale::nl:
        return std::make_shared<const TranslationsNl>(std::move(resolver), std::move(overrides));
    case AppLocale::pl:
        return std::make_shared<const TranslationsPl>(std::move(resolver), std::move(overrides));
    case AppLocale::pt:
        return std::make_shared<const TranslationsPt>(std::move(resolver), std::move(overrides));
    case AppLocale::ro:
        return std::make_shared<const TranslationsRo>(std::move(resolver), std::move(overrides));
    case AppLocale::ru:
        return std::make_shared<const TranslationsRu>(std::move(resolver), std::move(overrides));
    case AppLocale::sv:
        return std::make_shared<const TranslationsSv>(std::move(resolver), std::move(overrides));
    case AppLocale::tr:
        return std::make_shared<const TranslationsTr>(std::move(resolver), std::move(overrides));
    case AppLocale::uk:
        return std::make_shared<const TranslationsUk>(std::move(resolver), std::move(overrides));
    case AppLocale::zhHans:
        return std::make_shared<const TranslationsZhHans>(std::move(resolver), std::move(overrides));
    case AppLocale::zhHant:
        return std::make_shared<const TranslationsZhHant>(std::move(resolver), std::move(overrides));
    }
    return std::make_shared<const Translations>(std::move(resolver), std::move(overrides));
}

} // namespace vv
