#pragma once
// What a route controller may touch of the running server, without holding the notifier.
#include "core/models/states.h"
#include "core/providers.h"
#include "net/wire/own_register_dto.h"

#include <QPointer>
#include <functional>

namespace vv {

class ServerNotifier;

class ServerContext {
public:
    ServerContext(ProviderContainer &container, ServerNotifier &notifier);

    ProviderContainer &ref() const { return container_; }
    bool running() const;
    // The running server's state; throws std::logic_error when stopped.
    const ServerState &state() const;
    // Replaces the state by fn(state) and publishes it; does nothing while stopped, so a late
    // route finds the server gone and leaves it so.
    void update(const std::function<ServerState(const ServerState &)> &fn);

private:
    ProviderContainer &container_;
    QPointer<ServerNotifier> notifier_;
};

} // namespace vv
