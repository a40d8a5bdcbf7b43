#pragma once
// What every translation root carries besides its texts, and the common base of its groups.
#include "core/l10n/app_locale.h"
#include "core/l10n/plural.h"

#include <QMap>
#include <QString>

namespace vv {

class Translations;

// Replacement texts by key; no caller supplies any, but a rebuilt root keeps them.
using TranslationOverrides = QMap<QString, QString>;

struct TranslationMetadata {
    AppLocale locale = AppLocale::en;
    TranslationOverrides overrides;
    PluralResolver cardinalResolver; // empty: the plural formatters use their language's built-in rule
};

// Every group of a translation root. Groups are made on first access and live as long as their root.
class TranslationGroup {
public:
    virtual ~TranslationGroup() = default;
    TranslationGroup(const TranslationGroup &) = delete;
    TranslationGroup &operator=(const TranslationGroup &) = delete;
    // The language whose class answers this group's members.
    virtual AppLocale groupLocale() const = 0;
    // The root a root-keeping group refers to; none for the stateless ones.
    virtual const Translations *rootRef() const { return nullptr; }

protected:
    TranslationGroup() = default;
};

} // namespace vv
