/*
 * Answers what start-up asks about the machine. The platform is fixed when the program is built,
 * and the desktop test and the device description both follow from it. The alias and the system
 * colours are looked up at run time, each with an answer for the case that nothing is found. The
 * coroutines await nothing themselves.
 */
#include "core/startup/platform.h"

#include "core/log.h"

#include <QSysInfo>

namespace vv {

// A system that none of the tests name, FreeBSD for example, counts as linux and so also as a
// desktop.
TargetPlatform currentPlatform()
{
#if defined(Q_OS_ANDROID)
    return TargetPlatform::android;
#elif defined(Q_OS_IOS)
    return TargetPlatform::iOS;
#elif defined(Q_OS_MACOS)
    return TargetPlatform::macOS;
#elif defined(Q_OS_WIN)
    return TargetPlatform::windows;
#else
    return TargetPlatform::linux;
#endif
}

bool isCurrentPlatformIn(const QList<TargetPlatform> &platforms) { return platforms.contains(currentPlatform()); }

bool isDesktop()
{
    return isCurrentPlatformIn({TargetPlatform::linux, TargetPlatform::windows, TargetPlatform::macOS});
}

bool startsHidden(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("/startup")) || arguments.contains(QStringLiteral("-startup"));
}

QCoro::Task<DeviceInfo> loadPlatformInfo()
{
    // There is no default label, so a compiler can warn when a platform is added to the enum but
    // not here. Linux leaves the switch for the return below it, which also ends the path for a
    // value outside the enum.
    switch (currentPlatform()) {
    case TargetPlatform::macOS:
        co_return DeviceInfo{DeviceType::mac, QStringLiteral("macOS")};
    case TargetPlatform::windows:
        co_return DeviceInfo{DeviceType::windows, QStringLiteral("Windows")};
    case TargetPlatform::android:
        co_return DeviceInfo{DeviceType::android, QStringLiteral("Android")};
    case TargetPlatform::iOS:
        co_return DeviceInfo{DeviceType::ios, QStringLiteral("iOS")};
    case TargetPlatform::linux:
        break;
    }
    co_return DeviceInfo{DeviceType::linux, QStringLiteral("Linux")};
}

QString aliasFromHostName(const QString &hostName)
{
    const QString name = hostName.trimmed();
    // A name of blanks counts as none: " studio " gives "studio", while "   " gives "My Device".
    return name.isEmpty() ? QStringLiteral("My Device") : name;
}

QCoro::Task<QString> defaultDeviceAlias() { co_return aliasFromHostName(QSysInfo::machineHostName()); }

QCoro::Task<OptionalDynamicColors> loadDynamicColors(DynamicColorSources sources)
{
    const Logger &log = loggers::init();
    // Folds an unset source, one that throws and one that answers none into the same empty result,
    // so the caller can simply go on to the next source.
    const auto ask = [&log](const std::function<std::optional<quint32>()> &source,
                            const QString &what) -> std::optional<quint32> {
        if (!source) {
            log.fine(QStringLiteral("No %1 on this platform").arg(what));
            return std::nullopt;
        }
        try {
            const auto colour = source();
            if (colour)
                log.fine(QStringLiteral("Found %1").arg(what));
            return colour;
        } catch (...) {
            log.fine(QStringLiteral("Reading %1 failed: %2").arg(what, log::describe(std::current_exception())));
            return std::nullopt;
        }
    };
    // The accent colour is asked for only when the palette gave none. The test is on the optional
    // and not on its value, so a colour of 0 still counts as found.
    if (const auto primary = ask(sources.corePalettePrimary, QStringLiteral("core palette")))
        co_return DynamicColors{*primary};
    if (const auto accent = ask(sources.accentColor, QStringLiteral("accent colour")))
        co_return DynamicColors{*accent};
    co_return std::nullopt;
}

} // namespace vv
