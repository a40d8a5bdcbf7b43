/*
 * Reads the stored security context through its provider and loads it into a usable identity at
 * each identity() call; nothing is cached here, so a changed context takes effect at the next
 * call.
 */
#include "net/access/tls_identity_source.h"

#include "core/tls/security_context_notifier.h"

#include <stdexcept>

namespace vv {

namespace {
class StoredIdentity final : public TlsIdentitySource {
public:
    explicit StoredIdentity(ProviderContainer &c) : c_(c) {}
    StoredSecurityContext securityContext() const override { return c_.read(securityContextProvider).state(); }

private:
    ProviderContainer &c_;
};
} // namespace

std::shared_ptr<TlsIdentitySource> makeStoredIdentity(ProviderContainer &c)
{
    return std::make_shared<StoredIdentity>(c);
}

TlsIdentity TlsIdentitySource::identity() const
{
    QString why;
    auto loaded = loadSecurityContext(securityContext(), &why);
    // The reason gathered in why travels in the exception's text, so a caller can log it.
    if (!loaded)
        throw std::runtime_error(QStringLiteral("TLS identity unusable: %1").arg(why).toStdString());
    return std::move(*loaded);
}

} // namespace vv
