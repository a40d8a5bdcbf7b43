#pragma once
// A DNS-SD backend the test drives by hand: it records what is published and delivers the
// browse events the test raises.
#include "net/mdns/dnssd.h"

#include <QList>
#include <QPointer>
#include <map>
#include <optional>

namespace vv::test {

class FakeDnssdBackend;

class FakeDnssdAdvertisement final : public DnssdAdvertisement {
public:
    FakeDnssdAdvertisement(FakeDnssdBackend &backend, DnssdRecord record);
    ~FakeDnssdAdvertisement() override;
    QCoro::Task<void> start() override;
    void stop() override { published = false; }
    QString registeredName() const override { return name_; }

    const DnssdRecord record;
    bool published = false;

private:
    FakeDnssdBackend &backend_;
    QString name_;
};

class FakeDnssdBrowse final : public DnssdBrowse {
public:
    FakeDnssdBrowse(FakeDnssdBackend &backend, QString type);
    ~FakeDnssdBrowse() override;
    void start() override;
    void stop() override { browsing = false; }
    // Answered on the next turn of the event loop from the backend's resolutions.
    void resolve(const DnssdService &service) override;

    // Events as the platform would raise them, delivered at once.
    void found(const DnssdService &service) { Q_EMIT serviceFound(service); }
    void lost(const DnssdService &service) { Q_EMIT serviceLost(service); }
    void resolved(const DnssdService &service) { Q_EMIT serviceResolved(service); }

    const QString type;
    bool browsing = false;
    QList<DnssdService> resolveRequests;

private:
    FakeDnssdBackend &backend_;
};

class FakeDnssdBackend final : public DnssdBackend {
public:
    std::unique_ptr<DnssdAdvertisement> prepareAdvertisement(DnssdRecord record) override;
    std::unique_ptr<DnssdBrowse> prepareBrowse(QString type) override;

    // Error codes the next starts or resolves throw; nothing when they succeed.
    std::optional<int> advertiseError;
    std::optional<int> browseError;
    std::optional<int> resolveError;
    // Names already taken: an advertisement under one moves on to "Name (2)", ...
    QStringList takenNames;
    // What a resolve answers, by service name; a name not here answers "resolve failed".
    std::map<QString, DnssdService> resolutions;

    QList<FakeDnssdAdvertisement *> advertisements; // alive ones
    QList<FakeDnssdBrowse *> browses;               // alive ones
    FakeDnssdBrowse *lastBrowse() const { return browses.isEmpty() ? nullptr : browses.last(); }
};

} // namespace vv::test
