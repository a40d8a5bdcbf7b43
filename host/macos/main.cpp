// The host program: owns the process, the event loop and the system services, then hands the
// native channel and the sleep/wake/terminate events to the application library.
#include "app/app.h"
#include "core/clock.h"
#include "host/macos/autostart_entry.h"
#include "host/macos/host_channel.h"
#include "host/macos/linux_system_services.h"
#include "host/macos/logind_client.h"
#include "host/macos/signal_watcher.h"
#include "host/macos/system_event_source.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    // Qt strips its own options from argv; the application sees the arguments as given.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
    QApplication::setOrganizationName(QStringLiteral("Velvane"));
    // Closing or hiding the window leaves the tray and the services running.
    QApplication::setQuitOnLastWindowClosed(false);

    using namespace vv::host;
    LogindClient logind(QDBusConnection::systemBus());
    LinuxSystemServices services(logind,
                                 AutostartEntry(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                                QCoreApplication::applicationFilePath()),
                                 LinuxSystemServices::optionsFromEnvironment());
    HostChannel channel(services);

    SystemEventSource events(vv::qtTimers(), [](int code) { QCoreApplication::exit(code); });
    events.watchLogind(logind);
    SignalWatcher signals;
    QObject::connect(&signals, &SignalWatcher::terminationRequested, &events, &SystemEventSource::requestTermination);
    // The desktop session ending is a termination request too.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &events,
                     &SystemEventSource::requestTermination);

    return vv::runApp(arguments, vv::HostServices{channel, events});
}
