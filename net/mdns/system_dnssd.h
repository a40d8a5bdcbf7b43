#pragma once
// DNS-SD through the system's dns_sd.h API, driven by the event loop: one socket notifier per
// service reference feeds DNSServiceProcessResult.
#include "core/clock.h"
#include "net/mdns/dnssd.h"

namespace vv {

class SystemDnssdBackend final : public DnssdBackend {
public:
    // A start that has no answer from the daemon after this long fails.
    static constexpr Millis registerTimeout{15000};
    // A resolve that has no answer after this long fails; an address query that long ends it.
    static constexpr Millis resolveTimeout{5000};
    // A name taken locally is tried under "Name (2)" up to "Name (N)".
    static constexpr int maxNameAttempts = 20;

    explicit SystemDnssdBackend(Timers &timers = qtTimers());
    std::unique_ptr<DnssdAdvertisement> prepareAdvertisement(DnssdRecord record) override;
    std::unique_ptr<DnssdBrowse> prepareBrowse(QString type) override;

private:
    Timers &timers_;
};

// "Name (n)" for n of 2 and more: the alternative tried after a name conflict.
QString alternativeServiceName(const QString &name, int attempt);
// The error code with the name the API gives it.
QString describeDnssdError(int code);

} // namespace vv
