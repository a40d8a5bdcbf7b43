#pragma once
// The enumerations of the power domain. Index = declaration position (masks, stored integers).
#include <QString>
#include <QStringList>
#include <optional>

// GNU dialects (and moc's predefined macros) define `linux` as 1, which would break DeviceType.
#ifdef linux
#    undef linux
#endif

namespace vv {

enum class PowerAction {
    wake,
    sleep,
    lock,
    displayOn,
    displayOff,
    restart,
    shutdown,
    logout,
    keepAwake,
    keepAwakeStop
};
enum class DeviceType { android, ios, mac, windows, linux, unknown, thisDevice };
enum class PowerHistoryDirection { incoming, outgoing, local };
enum class PowerHistoryResult { performed, ignored, failed };
enum class ThemeMode { system, light, dark };

inline constexpr PowerAction allPowerActions[] = {
    PowerAction::wake,       PowerAction::sleep,        PowerAction::lock,     PowerAction::displayOn,
    PowerAction::displayOff, PowerAction::restart,      PowerAction::shutdown, PowerAction::logout,
    PowerAction::keepAwake,  PowerAction::keepAwakeStop};
inline constexpr DeviceType allDeviceTypes[] = {DeviceType::android,   DeviceType::ios,   DeviceType::mac,
                                                DeviceType::windows,   DeviceType::linux, DeviceType::unknown,
                                                DeviceType::thisDevice};

// Allowed-action mask: bit i allows the action with index i. Every action but wake.
inline constexpr qint64 defaultAllowedPowerActions = 1022;
inline constexpr qint64 actionBit(PowerAction a) { return qint64(1) << int(a); }
inline constexpr bool isActionAllowed(qint64 mask, PowerAction a) { return (mask & actionBit(a)) != 0; }

// Sleep, restart, shut down, log out: the computer is unreachable once it has acted.
inline constexpr bool isGoingAway(PowerAction a)
{
    return a == PowerAction::sleep || a == PowerAction::restart || a == PowerAction::shutdown
           || a == PowerAction::logout;
}

// Value names as in JSON ("keepAwake") and the enumeration's text form ("PowerAction.keepAwake").
// Not called toString: QTest finds a free toString by argument lookup and needs it to return char *.
QString valueName(PowerAction v);
QString valueName(DeviceType v);
QString valueName(PowerHistoryDirection v);
QString valueName(PowerHistoryResult v);
QString valueName(ThemeMode v);
QString textForm(PowerAction v);
QString textForm(DeviceType v);
QString textForm(PowerHistoryDirection v);
QString textForm(PowerHistoryResult v);
QString textForm(ThemeMode v);

// Exact, case-sensitive matches of the value names.
std::optional<PowerAction> powerActionFromName(const QString &name);
std::optional<DeviceType> deviceTypeFromName(const QString &name); // callers map none to unknown
std::optional<PowerHistoryDirection> historyDirectionFromName(const QString &name);
std::optional<PowerHistoryResult> historyResultFromName(const QString &name);
std::optional<ThemeMode> themeModeFromName(const QString &name);

// Kebab-case names used in URL paths, error codes and log lines ("keep-awake-stop").
QString wireName(PowerAction a);
std::optional<PowerAction> powerActionFromWireName(const QString &wire);

} // namespace vv
