#pragma once
// What start-up knows about the machine and the command line: platform predicates, the device
// description, the default alias, the system colours, and the providers that start-up supplies.
#include "core/models/enums.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vv {

enum class TargetPlatform { android, iOS, linux, macOS, windows };

TargetPlatform currentPlatform();
bool isCurrentPlatformIn(const QList<TargetPlatform> &platforms);
// Linux, Windows or macOS.
bool isDesktop();

// Exact, case-sensitive whole arguments: "/startup" or "-startup" start hidden in the tray.
bool startsHidden(const QStringList &arguments);

struct DeviceInfo {
    DeviceType deviceType = DeviceType::unknown;
    QString deviceModel;
    bool operator==(const DeviceInfo &) const = default;
};

// The platform this build runs on, as its host program reports it.
QCoro::Task<DeviceInfo> loadPlatformInfo();

// The machine's name, or "My Device" when the system reports none.
QCoro::Task<QString> defaultDeviceAlias();
QString aliasFromHostName(const QString &hostName);

// A colour the operating system offers for the theme; only its primary colour is used.
struct DynamicColors {
    quint32 primaryArgb = 0;
    bool operator==(const DynamicColors &) const = default;
};
using OptionalDynamicColors = std::optional<DynamicColors>;

// Where the system colours come from; each source answers none or throws when it has nothing.
struct DynamicColorSources {
    std::function<std::optional<quint32>()> corePalettePrimary;
    std::function<std::optional<quint32>()> accentColor;
};
// Tries the core palette, then the accent colour; never fails.
QCoro::Task<OptionalDynamicColors> loadDynamicColors(DynamicColorSources sources = {});

// Start-up values, supplied as overrides when the container is built.
inline const Provider<DeviceInfo> deviceRawInfoProvider{QStringLiteral("deviceRawInfoProvider"), nullptr};
inline const Provider<QStringList> commandLineArgsProvider{
    QStringLiteral("commandLineArgsProvider"), [](ProviderContainer &) { return std::make_shared<QStringList>(); }};
inline const Provider<OptionalDynamicColors> dynamicColorsProvider{QStringLiteral("dynamicColorsProvider"), nullptr};
// Whether the network services run as the desktop program (wider scans and heartbeats, the window
// brought forward for a pairing request); start-up says, a headless instance may say no.
inline const Provider<bool> desktopRoleProvider{QStringLiteral("desktopRoleProvider"),
                                                [](ProviderContainer &) { return std::make_shared<bool>(true); }};

// This computer as the device lists show it: type mac, the model start-up read.
inline const Provider<DeviceInfo> deviceInfoProvider{
    QStringLiteral("deviceInfoProvider"), [](ProviderContainer &c) {
        return std::make_shared<DeviceInfo>(DeviceInfo{DeviceType::mac, c.read(deviceRawInfoProvider).deviceModel});
    }};

} // namespace vv
