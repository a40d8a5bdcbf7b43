#pragma once
// The identity this process started with. It is read from the store once and never changes while
// the process runs: a reset of the settings takes effect at the next start.
#include "core/models/stored_security_context.h"
#include "core/notifier.h"
#include "core/settings/persistence_service.h"

namespace vv {

class SecurityContextNotifier final : public StateNotifier<StoredSecurityContext> {
public:
    explicit SecurityContextNotifier(const PersistenceService &persistence, QObject *parent = nullptr)
        : StateNotifier<StoredSecurityContext>(persistence.getSecurityContext(), parent)
    {}
};

inline const Provider<SecurityContextNotifier> securityContextProvider{
    QStringLiteral("securityContextProvider"),
    [](ProviderContainer &c) { return std::make_shared<SecurityContextNotifier>(c.read(persistenceProvider)); }};

} // namespace vv
