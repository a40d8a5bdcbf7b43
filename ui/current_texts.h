#pragma once
#include "core/l10n/locale_settings.h"

namespace vv::ui {

// The texts of the language on screen now; a page reads them at the moment it shows one.
inline TranslationsPtr texts() { return LocaleSettings::instance().currentTranslations(); }

} // namespace vv::ui
