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
    // Answered on the next turn of the event loop from the backend's resolutions, or when the
    // test calls answerHeld while holdResolves is set.
    void resolve(const DnssdService &service) override;
    // Answers the first n held resolves, all for a negative n.
    void answerHeld(int n = -1);
    std::optional<DnssdService> foundAfter(quint64 order) const override;

    // Events as the platform would raise them, delivered at once, numbered in the order found.
    // A lost service's resolve ends without an answer.
    void found(DnssdService service);
    void lost(const DnssdService &service);
    void resolved(const DnssdService &service) { Q_EMIT serviceResolved(service); }

    const QString type;
    bool browsing = false;
    bool holdResolves = false;
    QList<DnssdService> resolveRequests;
    int resolvesInFlight() const { return int(pending_.size()); }
    int mostResolvesInFlight = 0;

private:
    FakeDnssdBackend &backend_;
    QList<DnssdService> pending_;
    std::map<quint64, DnssdService> found_;
    quint64 lastOrder_ = 0;
    void answer(const QString &name);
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
