/*
 * Simulates advertising, browsing and resolving of services in memory. Advertisements and browses
 * add themselves to the backend's lists when built and remove themselves when destroyed, so the
 * backend must outlive them. They read errors, taken names and resolutions from it at the time of
 * the call. A resolve waits in the pending list until a queued event or answerHeld() passes its
 * name to answer().
 */
#include "support/fake_dnssd.h"

#include "net/mdns/system_dnssd.h"

#include <QCoreApplication>
#include <algorithm>

namespace vv::test {

FakeDnssdAdvertisement::FakeDnssdAdvertisement(FakeDnssdBackend &backend, DnssdRecord rec)
    : record(std::move(rec)), backend_(backend), name_(record.name)
{
    backend_.advertisements.append(this);
}

FakeDnssdAdvertisement::~FakeDnssdAdvertisement() { backend_.advertisements.removeAll(this); }

QCoro::Task<void> FakeDnssdAdvertisement::start()
{
    // The error stays set, so later starts fail too until the test clears it.
    if (backend_.advertiseError)
        throw DnssdError(*backend_.advertiseError, describeDnssdError(*backend_.advertiseError));
    // A slot on nameConflict may delete this advertisement, so the guard is checked before any
    // member is touched again.
    QPointer<FakeDnssdAdvertisement> self(this);
    QString name = record.name;
    // Each alternative is built from the original name, so suffixes do not pile up. If the name
    // and its first alternative are both taken, nameConflict fires twice and attempt 3 is used.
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
    pending_.append(service);
    // The pending list grows only here, so this is the one place where a new peak can occur.
    mostResolvesInFlight = std::max(mostResolvesInFlight, resolvesInFlight());
    if (holdResolves)
        return;
    // The queued call belongs to the application object and can outlive this browse; the guard
    // then turns it into a no-op.
    QPointer<FakeDnssdBrowse> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, name = service.name] {
            if (self)
                self->answer(name);
        },
        Qt::QueuedConnection);
}

void FakeDnssdBrowse::answerHeld(int n)
{
    // The names are copied first because answer() erases from pending_, and its slots may change
    // the list as well.
    QStringList names;
    for (const auto &s : pending_)
        names << s.name;
    if (n >= 0)
        names = names.mid(0, n);
    for (const auto &name : names)
        answer(name);
}

void FakeDnssdBrowse::found(DnssdService service)
{
    // Numbering starts at 1, so foundAfter(0) gives the earliest service still present.
    service.foundOrder = ++lastOrder_;
    found_.emplace(service.foundOrder, service);
    Q_EMIT serviceFound(service);
}

std::optional<DnssdService> FakeDnssdBrowse::foundAfter(quint64 order) const
{
    // Finds the first order strictly greater: with 1 and 3 left, 1 leads to 3, and 3 leads to
    // nothing.
    const auto it = found_.upper_bound(order);
    return it == found_.end() ? std::nullopt : std::optional<DnssdService>(it->second);
}

void FakeDnssdBrowse::lost(const DnssdService &service)
{
    std::erase_if(found_, [&](const auto &entry) { return entry.second.name == service.name; });
    pending_.removeIf([&](const DnssdService &s) { return s.name == service.name; });
    Q_EMIT serviceLost(service);
}

void FakeDnssdBrowse::answer(const QString &name)
{
    const auto at =
        std::find_if(pending_.cbegin(), pending_.cend(), [&](const DnssdService &s) { return s.name == name; });
    // A service lost in the meantime is no longer pending. After stop() the request stays pending
    // and gets no answer.
    if (at == pending_.cend() || !browsing)
        return;
    // Copied before the erase invalidates the iterator. Erasing before the signal lets a slot see
    // the lower count and start another resolve.
    const DnssdService service = *at;
    pending_.erase(at);
    const auto it = backend_.resolutions.find(name);
    if (it != backend_.resolutions.end())
        Q_EMIT serviceResolved(it->second);
    else
        Q_EMIT resolveFailed(service, QStringLiteral("no such service"));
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
