/*
 * Builds the preferences of an instance from a stored identity, and wires a container over them
 * with the instance's own fake channel.
 */
#include "support/wired_instance.h"

#include "support/tls_peers.h"

namespace vv::test {

PrefMap instancePrefs(int identity, const QString &alias, const PrefMap &extra)
{
    const StoredSecurityContext &stored = storedIdentity(identity);
    PrefMap prefs{{prefkey::key, stored.privateKey},
                  {prefkey::cert, stored.certificate},
                  {prefkey::fingerprint, stored.certificateHash},
                  {prefkey::alias, alias}};
    // insert() replaces an existing key, so `extra` wins even over the identity and the alias.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        prefs.insert(it.key(), it.value());
    return prefs;
}

WiredInstance::WiredInstance(PrefMap prefs, NetworkWiring wiring) : persistence(std::move(prefs))
{
    container.override(persistenceProvider, persistence.service);
    // Replaces any channel the caller set. The pointer is to a member, so the wiring must not
    // outlive this object.
    wiring.channel = &channel;
    wireNetworkServices(container, std::move(wiring));
}

} // namespace vv::test
