// Runs the host's termination path with a handler that acknowledges ("ack") or never does
// ("no-ack"); prints what it sees so the test can follow it.
#include "core/clock.h"
#include "host/macos/signal_watcher.h"
#include "host/macos/system_event_source.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool acknowledge = args.value(1) == QLatin1String("ack");
    const int boundMs = args.value(2, QStringLiteral("300")).toInt();

    vv::host::SystemEventSource events(vv::qtTimers(), [](int code) {
        std::puts("ending");
        std::fflush(stdout);
        QCoreApplication::exit(code);
    });
    events.setBounds(vv::Millis(boundMs), vv::host::SystemEventSource::defaultSleepBound);
    events.setHandler([&events, acknowledge](QString event) -> QCoro::Task<void> {
        std::printf("event %s\n", event.toUtf8().constData());
        std::fflush(stdout);
        if (acknowledge)
            events.acknowledgeTermination();
        co_return;
    });
    vv::host::SignalWatcher signals;
    QObject::connect(&signals, &vv::host::SignalWatcher::terminationRequested, &events,
                     &vv::host::SystemEventSource::requestTermination);
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
