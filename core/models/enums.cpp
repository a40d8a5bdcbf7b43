/*
 * Converts the power domain's enumerations to and from text. Each enumeration has a table of names
 * indexed by declaration position: valueName reads the table by index, and find searches it and
 * turns the index back into a value. Actions have a second table for their kebab-case wire names.
 * The tables and the declarations must keep the same order, since nothing here checks that they
 * agree.
 */
#include "core/models/enums.h"

#include <array>

namespace vv {

namespace {
// The position is the enumerator's value: keepAwake is 8 in both places. Moving an entry in the
// table alone would give actions the wrong names; moving the enumerators would also shift the bits
// of stored masks.
const std::array<const char *, 10> actionNames = {"wake",    "sleep",    "lock",   "displayOn", "displayOff",
                                                  "restart", "shutdown", "logout", "keepAwake", "keepAwakeStop"};
// Same order as actionNames; the two differ just in the display and keep-awake entries.
const std::array<const char *, 10> actionWire = {"wake",    "sleep",    "lock",   "display-on", "display-off",
                                                 "restart", "shutdown", "logout", "keep-awake", "keep-awake-stop"};
// The name "unknown" is an ordinary entry, so looking it up gives a value, whereas an unlisted
// name gives none.
const std::array<const char *, 7> deviceNames = {"android", "ios", "mac", "windows", "linux", "unknown", "thisDevice"};
const std::array<const char *, 3> directionNames = {"incoming", "outgoing", "local"};
const std::array<const char *, 3> resultNames = {"performed", "ignored", "failed"};
const std::array<const char *, 3> themeNames = {"system", "light", "dark"};

template <typename E, size_t N> std::optional<E> find(const std::array<const char *, N> &names, const QString &name)
{
    // The matching index becomes the enumerator: "lock" is found at 2 and gives PowerAction::lock.
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}
QString dotted(const char *type, const QString &value) { return QLatin1String(type) + QLatin1Char('.') + value; }
} // namespace

// The bounds-checked at() throws std::out_of_range if an integer outside the enumeration was cast
// to it.
QString valueName(PowerAction v) { return QLatin1String(actionNames.at(size_t(v))); }
QString valueName(DeviceType v) { return QLatin1String(deviceNames.at(size_t(v))); }
QString valueName(PowerHistoryDirection v) { return QLatin1String(directionNames.at(size_t(v))); }
QString valueName(PowerHistoryResult v) { return QLatin1String(resultNames.at(size_t(v))); }
QString valueName(ThemeMode v) { return QLatin1String(themeNames.at(size_t(v))); }

QString textForm(PowerAction v) { return dotted("PowerAction", valueName(v)); }
QString textForm(DeviceType v) { return dotted("DeviceType", valueName(v)); }
QString textForm(PowerHistoryDirection v) { return dotted("PowerHistoryDirection", valueName(v)); }
QString textForm(PowerHistoryResult v) { return dotted("PowerHistoryResult", valueName(v)); }
QString textForm(ThemeMode v) { return dotted("ThemeMode", valueName(v)); }

std::optional<PowerAction> powerActionFromName(const QString &n) { return find<PowerAction>(actionNames, n); }
std::optional<DeviceType> deviceTypeFromName(const QString &n) { return find<DeviceType>(deviceNames, n); }
std::optional<PowerHistoryDirection> historyDirectionFromName(const QString &n)
{
    return find<PowerHistoryDirection>(directionNames, n);
}
std::optional<PowerHistoryResult> historyResultFromName(const QString &n)
{
    return find<PowerHistoryResult>(resultNames, n);
}
std::optional<ThemeMode> themeModeFromName(const QString &n) { return find<ThemeMode>(themeNames, n); }

QString wireName(PowerAction a) { return QLatin1String(actionWire.at(size_t(a))); }
std::optional<PowerAction> powerActionFromWireName(const QString &w) { return find<PowerAction>(actionWire, w); }

} // namespace vv
