#pragma once
// The power routes of a peer on loopback, served with TLS identity 0: the real controller over a
// fake host channel that carries out every call, fake history and favourites, a fake clock.
#include "core/network_log.h"
#include "net/http/https_server.h"
#include "net/power/keep_awake.h"
#include "net/power/power_notices.h"
#include "net/power/power_controller.h"
#include "net/power/power_texts.h"
#include "support/fake_native_channel.h"
#include "support/fake_power.h"
#include "support/fake_time.h"

#include <functional>
#include <memory>

namespace vv::test {

struct PowerRoutesHost {
    // `sendExitAnnouncement` is what the shutdown routes run first; none finishes at once.
    explicit PowerRoutesHost(std::function<QCoro::Task<void>()> sendExitAnnouncement = {});
    PowerRoutesHost(const PowerRoutesHost &) = delete;
    PowerRoutesHost &operator=(const PowerRoutesHost &) = delete;

    quint16 port() const { return server->serverPort(); }

    FakeClock clock;
    FakeTimers timers{clock};
    FakeNativeChannel channel;
    FakePowerHistory history;
    FakePairedFavorites favorites;
    NetworkLogNotifier networkLog;
    PowerNoticeNotifier notices;
    TranslatedPowerTexts texts;
    KeepAwakeNotifier keepAwake{channel, history, notices, texts, nullptr, clock, timers};
    PowerController controller;
    std::unique_ptr<HttpsServer> server;
};

} // namespace vv::test
