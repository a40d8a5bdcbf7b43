#pragma once
// A second start asks the instance already running on this machine to show its window.
#include "core/clock.h"
#include "core/settings/persistence_service.h"
#include "core/tls/security_context.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv {

inline const QString showRoutePath = QStringLiteral("/ostrel/remote/show");
inline constexpr Millis showHandoffTimeout{100};

struct ShowHandoff {
    quint16 port = 0;
    // An instance of the same installation presents the stored certificate: the request goes only
    // to a server showing this fingerprint. None: no request is sent at all.
    std::optional<QString> fingerprint;
    std::optional<TlsIdentity> identity;
    QString token = defaultSingleInstanceToken;
    Millis timeout = showHandoffTimeout;
};

// POST to 127.0.0.1; true only for a success status from a server with the pinned certificate.
// Every failure (refused, timed out, another certificate, an error status) is false; never throws.
QCoro::Task<bool> askRunningInstanceToShow(ShowHandoff handoff, Timers &timers = qtTimers());

} // namespace vv
