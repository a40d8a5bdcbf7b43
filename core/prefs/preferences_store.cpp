/*
 * Looks up a value of whatever kind, and names kinds by their position in the variant.
 */
#include "core/prefs/preferences_store.h"

namespace vv {

std::optional<PrefValue> PreferencesStore::value(const QString &key) const
{
    const auto it = values().constFind(key);
    if (it == values().constEnd())
        return std::nullopt;
    return *it;
}

QString prefKindName(const PrefValue &value)
{
    // Indexes follow PrefValue's order; the JSON store writes these names and decodes by them.
    switch (value.index()) {
    case 0:
        return QStringLiteral("bool");
    case 1:
        return QStringLiteral("int");
    case 2:
        return QStringLiteral("double");
    case 3:
        return QStringLiteral("text");
    default:
        return QStringLiteral("list");
    }
}

} // namespace vv
