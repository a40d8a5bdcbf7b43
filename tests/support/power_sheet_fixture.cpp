/*
 * Assembles the services a power sheet runs on, inside the UI fixture's container. The constructor
 * overrides the network, keep-awake and this-device providers, scripts the host channel, and
 * attaches the UI last, once the replacements are in place. Calls on the host channel leave a
 * trace in the log and a snapshot of the stored history, which tests compare afterwards.
 */
#include "support/power_sheet_fixture.h"

#include "net/discovery/this_device.h"
#include "net/power/power_notices.h"
#include "net/power/power_texts.h"
#include "ui/power/power_network.h"

namespace vv::test {

PowerSheetFixture::PowerSheetFixture(PrefMap prefs) : f(std::move(prefs))
{
    f.container.override(ui::powerNetworkProvider, std::shared_ptr<ui::PowerNetwork>(network));
    keepAwake = std::make_shared<KeepAwakeNotifier>(
        *f.channel, f.container.read(powerHistorySinkProvider), f.container.read(powerNoticeProvider),
        f.container.read(powerTextsProvider),
        [] {
            return OwnDeviceInfo{DeviceType::mac, ownIp};
        },
        f.clock, f.timers);
    f.container.override(keepAwakeProvider, keepAwake);
    ThisDeviceNotifier::Inputs own{
        .network = [] { return NetworkState{.localIps = {ownIp}, .initialized = true}; },
        .server = []() -> const ServerState * { return nullptr; },
        .fingerprint = [] { return QStringLiteral("ownfp"); },
        .deviceModel = QStringLiteral("Mac14,2"),
    };
    f.container.override(thisDeviceProvider, std::make_shared<ThisDeviceNotifier>(own, QList<Notifier *>{}));
    f.channel->responder = [this](const QString &method, const QVariant &) {
        log << QStringLiteral("native ") + method;
        // A later call of the same method replaces its snapshot, so the history kept is that of
        // the latest call.
        storedAtCall.insert(method, f.persistence.service->getHistory());
        // These two queries are answered before the failures table is consulted, so an entry there
        // has no effect on them; displayOn steers the first.
        if (method == QLatin1String("isDisplayOn"))
            return NativeReply::withValue(displayOn);
        if (method == QLatin1String("isAccessibilityTrusted"))
            return NativeReply::withValue(false);
        const auto failure = failures.constFind(method);
        if (failure != failures.cend())
            return *failure;
        return NativeReply::withValue(true);
    };
    // The network gets the same list that native calls are logged to, so the order across both can
    // be checked.
    network->sharedLog = &log;
    f.attach();
}

} // namespace vv::test
