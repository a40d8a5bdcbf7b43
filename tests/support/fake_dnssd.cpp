#include "support/fake_dnssd.h"

#include "net/mdns/system_dnssd.h"

#include <QCoreApplication>

namespace vv::test {

FakeDnssdAdvertisement::FakeDnssdAdvertisement(FakeDnssdBackend &backend, DnssdRecord rec)
    : record(std::move(rec)), backend_(backend), name_(record.name)
{
    backend_.advertisements.append(this);
}

FakeDnssdAdvertisement::~FakeDnssdAdvertisement() { backend_.advertisements.removeAll(this); }

QCoro::Task<void> FakeDnssdAdvertisement::start()
{
    if (backend_.advertiseError)
        throw DnssdError(*backend_.advertiseError, describeDnssdError(*backend_.advertiseError));
    QPointer<FakeDnssdAdvertisement> self(this);
    QString name = record.name;
    for (int attempt = 2; backend_.takenNames.contains(name); ++attempt) {
        Q_EMIT nameConflict(name);
        if (!self)
            co_return;
        name = alternativeServiceName(record.name, attempt);
    }
    name_ = name;
    backend_.takenNames.append(name);
    published = true;
    co_return;
}

FakeDnssdBrowse::FakeDnssdBrowse(FakeDnssdBackend &backend, QString t) : type(std::move(t)), backend_(backend)
{
    backend_.browses.append(this);
}

FakeDnssdBrowse::~FakeDnssdBrowse() { backend_.browses.removeAll(this); }

void FakeDnssdBrowse::start()
{
    if (backend_.browseError)
        throw DnssdError(*backend_.browseError, describeDnssdError(*backend_.browseError));
    browsing = true;
}

void FakeDnssdBrowse::resolve(const DnssdService &service)
{
    if (backend_.resolveError)
        throw DnssdError(*backend_.resolveError, describeDnssdError(*backend_.resolveError));
    resolveRequests.append(service);
    const auto it = backend_.resolutions.find(service.name);
    const std::optional<DnssdService> answer =
        it == backend_.resolutions.end() ? std::nullopt : std::optional<DnssdService>(it->second);
    QPointer<FakeDnssdBrowse> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, service, answer] {
            if (!self || !self->browsing)
                return;
            if (answer)
                Q_EMIT self->serviceResolved(*answer);
            else
                Q_EMIT self->resolveFailed(service, QStringLiteral("no such service"));
        },
        Qt::QueuedConnection);
}

std::unique_ptr<DnssdAdvertisement> FakeDnssdBackend::prepareAdvertisement(DnssdRecord record)
{
    return std::make_unique<FakeDnssdAdvertisement>(*this, std::move(record));
}

std::unique_ptr<DnssdBrowse> FakeDnssdBackend::prepareBrowse(QString type)
{
    return std::make_unique<FakeDnssdBrowse>(*this, std::move(type));
}

} // namespace vv::test
