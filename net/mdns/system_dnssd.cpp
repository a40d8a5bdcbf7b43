/*
 * Registers, browses and resolves services through the system's dns_sd.h API, driven by the Qt
 * event loop. Each API call has a RefSlot whose socket notifier runs dispatch(), which lets the
 * library call the static reply functions; these find their object through the slot's target, null
 * once the owner has let go. An advertisement tries alternative names until one is accepted, while
 * the coroutine in start() waits for the outcome. A browse keeps the known services in found
 * order; a resolve reads the service record, then queries the host's IPv4 addresses, and is
 * reported by finish() or fail() unless the service is lost or the browse stops first.
 */
#include "net/mdns/system_dnssd.h"

#include "core/log.h"
#include "net/mdns/dnssd_txt.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <coroutine>
#include <dns_sd.h>
#include <map>

namespace vv {

// The attempt number becomes the suffix: "Desk" with attempt 2 gives "Desk (2)". Attempt 1 is the
// plain name and is handled by the caller.
QString alternativeServiceName(const QString &name, int attempt)
{
    return QStringLiteral("%1 (%2)").arg(name).arg(attempt);
}

// The number stays in the text, so a code outside the table can still be identified:
// kDNSServiceErr_NameConflict (-65548) gives "DNS-SD NameConflict (-65548)", while 5 gives "DNS-SD
// error (5)".
QString describeDnssdError(int code)
{
    static const std::map<int, const char *> names{
        {kDNSServiceErr_Unknown, "Unknown"},
        {kDNSServiceErr_NoSuchName, "NoSuchName"},
        {kDNSServiceErr_NoMemory, "NoMemory"},
        {kDNSServiceErr_BadParam, "BadParam"},
        {kDNSServiceErr_BadReference, "BadReference"},
        {kDNSServiceErr_BadState, "BadState"},
        {kDNSServiceErr_BadFlags, "BadFlags"},
        {kDNSServiceErr_Unsupported, "Unsupported"},
        {kDNSServiceErr_NotInitialized, "NotInitialized"},
        {kDNSServiceErr_AlreadyRegistered, "AlreadyRegistered"},
        {kDNSServiceErr_NameConflict, "NameConflict"},
        {kDNSServiceErr_Invalid, "Invalid"},
        {kDNSServiceErr_Incompatible, "Incompatible"},
        {kDNSServiceErr_BadInterfaceIndex, "BadInterfaceIndex"},
        {kDNSServiceErr_Refused, "Refused"},
        {kDNSServiceErr_NoSuchRecord, "NoSuchRecord"},
        {kDNSServiceErr_NoAuth, "NoAuth"},
        {kDNSServiceErr_NoSuchKey, "NoSuchKey"},
    };
    const auto it = names.find(code);
    const QString name = it == names.end() ? QStringLiteral("error") : QString::fromLatin1(it->second);
    return QStringLiteral("DNS-SD %1 (%2)").arg(name).arg(code);
}

namespace {

// A timeout shares its code with the API's unknown error, so only the message text tells the two
// apart.
constexpr int timedOut = kDNSServiceErr_Unknown;

// One service reference with its notifier. The context given to the API is the slot, which
// outlives its owner while a DNSServiceProcessResult call is still running on it.
struct RefSlot {
    DNSServiceRef ref = nullptr;
    QSocketNotifier *notifier = nullptr;
    // The object the callbacks work on; null once the owner has reset its ServiceRef, which turns
    // later callbacks into no-ops.
    void *target = nullptr;
    bool dispatching = false;
    // Set when the owner lets go during a dispatch; dispatch() then frees the slot after the
    // library call has returned.
    bool released = false;
};

// The notifier goes before the reference, because deallocating the reference closes the socket
// being watched. With fromNotifier set, the notifier's own activated signal is still on the call
// stack, so it is disabled now and deleted later from the event loop.
void destroySlot(RefSlot *slot, bool fromNotifier)
{
    if (slot->notifier) {
        slot->notifier->setEnabled(false);
        if (fromNotifier)
            slot->notifier->deleteLater();
        else
            delete slot->notifier;
    }
    if (slot->ref)
        DNSServiceRefDeallocate(slot->ref);
    delete slot;
}

// Callbacks run inside DNSServiceProcessResult and may reset the very reference being processed.
// The dispatching flag makes reset() postpone the deallocation until the library no longer uses
// it.
void dispatch(RefSlot *slot)
{
    slot->dispatching = true;
    const DNSServiceErrorType err = DNSServiceProcessResult(slot->ref);
    slot->dispatching = false;
    // Checked before the error: nobody owns the slot any more, and it must not be touched after
    // destroySlot().
    if (slot->released) {
        destroySlot(slot, true);
        return;
    }
    if (err != kDNSServiceErr_NoError) {
        // The daemon went away: stop polling a dead socket.
        slot->notifier->setEnabled(false);
        loggers::mdns().warning(QStringLiteral("DNS-SD connection lost"), describeDnssdError(err));
    }
}

// Move-only owner of a RefSlot. The slot is on the heap, so the context handed to the API stays
// valid when a local ServiceRef is moved into a member after a successful call.
class ServiceRef {
public:
    ServiceRef() = default;
    explicit ServiceRef(void *target) : slot_(new RefSlot) { slot_->target = target; }
    ~ServiceRef() { reset(); }
    ServiceRef(ServiceRef &&other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    ServiceRef &operator=(ServiceRef &&other) noexcept
    {
        if (this != &other) {
            reset();
            slot_ = std::exchange(other.slot_, nullptr);
        }
        return *this;
    }
    // Needs a ServiceRef constructed with a target; a default-constructed or moved-from one has no
    // slot to point into.
    DNSServiceRef *out() { return &slot_->ref; }
    // After a failed call the reference was never set up: nothing to deallocate.
    void forget() { slot_->ref = nullptr; }
    void *context() const { return slot_; }
    explicit operator bool() const { return slot_ != nullptr; }

    // After a successful call: results are read when the socket has data.
    void watch()
    {
        RefSlot *slot = slot_;
        slot->notifier = new QSocketNotifier(DNSServiceRefSockFD(slot->ref), QSocketNotifier::Read);
        // The notifier is also the context object of the connection, so the lambda holding the
        // bare slot pointer goes away with it.
        QObject::connect(slot->notifier, &QSocketNotifier::activated, slot->notifier, [slot] { dispatch(slot); });
    }

    // May be called repeatedly and from within a callback. The slot is detached first, so a nested
    // call finds nothing left to release, and the target is cleared so that further callbacks in
    // the same dispatch are ignored.
    void reset()
    {
        RefSlot *slot = std::exchange(slot_, nullptr);
        if (!slot)
            return;
        slot->target = nullptr;
        if (slot->dispatching)
            slot->released = true;
        else
            destroySlot(slot, false);
    }

private:
    RefSlot *slot_ = nullptr;
};

// T must be exactly the type whose pointer was given to the ServiceRef constructor, as the pointer
// passes through void.
template <typename T> T *targetOf(void *context) { return static_cast<T *>(static_cast<RefSlot *>(context)->target); }

// Removes at most one dot: "_http._tcp." becomes "_http._tcp".
QString withoutTrailingDot(const char *text)
{
    QString out = QString::fromUtf8(text);
    if (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    return out;
}

// Resumes the waiting start outside the API callback, so the caller never runs inside
// DNSServiceProcessResult.
struct StartState {
    std::optional<std::pair<int, QString>> outcome;
    std::coroutine_handle<> waiter;

    void settle(int code, const QString &message)
    {
        // The first outcome wins: a stop after a successful registration does not turn it into a
        // failure.
        if (outcome)
            return;
        outcome = std::make_pair(code, message);
        // The handle is taken out before it is queued, so the coroutine is resumed once at most.
        if (auto h = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

// Holds a plain pointer: g++ 12 may destroy a temporary awaiter of a co_await twice.
struct StartAwaiter {
    StartState *state;
    bool await_ready() const noexcept { return state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

// Holds one registration under one name at a time. Listeners of nameConflict may destroy the
// object, hence the QPointer checks after each emit.
class SystemAdvertisement final : public DnssdAdvertisement {
public:
    SystemAdvertisement(Timers &timers, DnssdRecord record)
        : timers_(timers), record_(std::move(record)), name_(record_.name)
    {}
    ~SystemAdvertisement() override { stop(); }

    QCoro::Task<void> start() override
    {
        auto state = std::make_shared<StartState>();
        // A second start is refused while the first still waits, since replacing state_ would
        // leave the first waiter without an outcome.
        if (state_ && !state_->outcome)
            throw DnssdError(kDNSServiceErr_BadState, QStringLiteral("advertisement already starting"));
        state_ = state;
        txt_ = encodeTxtRecord(record_.txt);
        registerFrom(1);
        // A nameConflict listener may have destroyed the advertisement during registerFrom(). The
        // destructor's stop() has then settled this state, so the check also keeps members of the
        // dead object from being touched. The one timer covers the later name attempts made from
        // replies as well.
        if (!state->outcome) {
            timeout_ = timers_.singleShot(SystemDnssdBackend::registerTimeout, [this] {
                // Dropping the registration first means that a late reply can't report success for
                // a start that has already failed.
                ref_.reset();
                settle(timedOut, QStringLiteral("DNS-SD registration timed out"));
            });
        }
        StartAwaiter awaiter{state.get()};
        co_await awaiter;
        // Only the local state is read after the wait: the destructor settles it too, so the
        // advertisement may be gone when the coroutine resumes.
        if (state->outcome->first != kDNSServiceErr_NoError)
            throw DnssdError(state->outcome->first, state->outcome->second);
    }

    // Wakes a start still waiting with BadState; for a start already settled this changes nothing
    // in its outcome.
    void stop() override
    {
        ref_.reset();
        timeout_.reset();
        settle(kDNSServiceErr_BadState, QStringLiteral("advertisement stopped"));
    }

    QString registeredName() const override { return name_; }

private:
    Timers &timers_;
    DnssdRecord record_;
    QByteArray txt_;
    QString name_;
    // The attempt behind name_, kept as a member so that a conflict reported later continues with
    // the next number.
    int attempt_ = 1;
    ServiceRef ref_;
    std::unique_ptr<TimerHandle> timeout_;
    std::shared_ptr<StartState> state_;

    void settle(int code, const QString &message)
    {
        timeout_.reset();
        if (state_)
            state_->settle(code, message);
    }

    // Registers under the name of this attempt; a name the daemon reports taken at once
    // moves on to the next alternative. Throws when no name is left or the call fails.
    void registerFrom(int attempt)
    {
        QPointer<SystemAdvertisement> self(this);
        // With "Desk" taken, the next round tries "Desk (2)", then "Desk (3)", up to
        // maxNameAttempts. Starting beyond that limit skips the loop and ends in the name conflict
        // error below.
        for (attempt_ = attempt; attempt_ <= SystemDnssdBackend::maxNameAttempts; ++attempt_) {
            const QString name = attempt_ == 1 ? record_.name : alternativeServiceName(record_.name, attempt_);
            ServiceRef ref(this);
            const QByteArray nameUtf8 = name.toUtf8();
            const QByteArray typeUtf8 = record_.type.toUtf8();
            const DNSServiceErrorType err =
                DNSServiceRegister(ref.out(), 0, kDNSServiceInterfaceIndexAny, nameUtf8.constData(),
                                   typeUtf8.constData(), nullptr, nullptr, htons(quint16(record_.port)),
                                   quint16(txt_.size()), txt_.constData(), &registerReply, ref.context());
            if (err != kDNSServiceErr_NoError)
                ref.forget();
            if (err == kDNSServiceErr_NameConflict) {
                Q_EMIT nameConflict(name);
                if (!self)
                    return;
                continue;
            }
            if (err != kDNSServiceErr_NoError) {
                const QString text = describeDnssdError(err);
                // Settled as well as thrown: when called from onReply() the exception is caught
                // there, and a waiting start() learns of the failure only through its state.
                settle(err, text);
                throw DnssdError(err, text);
            }
            if (attempt_ > 1)
                loggers::mdns().info(
                    QStringLiteral("Service name \"%1\" is taken; registering as \"%2\"").arg(record_.name, name));
            // Set before the reply arrives, because onReply() compares the daemon's name with it
            // to notice a renaming.
            name_ = name;
            ref.watch();
            ref_ = std::move(ref);
            return;
        }
        const QString text = QStringLiteral("no free service name for \"%1\"").arg(record_.name);
        settle(kDNSServiceErr_NameConflict, text);
        throw DnssdError(kDNSServiceErr_NameConflict, text);
    }

    static void registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType err, const char *name, const char *,
                              const char *, void *context)
    {
        if (auto *self = targetOf<SystemAdvertisement>(context))
            self->onReply(err, QString::fromUtf8(name));
    }

    // Handles replies both while start() waits and later, when the daemon may still rename the
    // service, report a conflict or end the registration.
    void onReply(DNSServiceErrorType err, const QString &name)
    {
        QPointer<SystemAdvertisement> self(this);
        if (err == kDNSServiceErr_NoError) {
            if (!name.isEmpty() && name != name_) {
                // The daemon chose another name after a conflict on the network.
                const QString taken = std::exchange(name_, name);
                loggers::mdns().info(
                    QStringLiteral("Service name \"%1\" is taken; registered as \"%2\"").arg(taken, name));
                Q_EMIT nameConflict(taken);
                if (!self)
                    return;
            }
            settle(kDNSServiceErr_NoError, QString());
            return;
        }
        if (err == kDNSServiceErr_NameConflict) {
            Q_EMIT nameConflict(name_);
            if (!self)
                return;
            // This runs inside the reference's own dispatch, so it is only marked for release; the
            // next attempt gets a slot of its own.
            ref_.reset();
            // The exception must not leave this function, since the caller is the C library's
            // callback code.
            try {
                registerFrom(attempt_ + 1);
            } catch (const DnssdError &e) {
                loggers::mdns().warning(QStringLiteral("DNS-SD advertisement of \"%1\" ended").arg(record_.name),
                                        e.text());
            }
            return;
        }
        ref_.reset();
        const QString text = describeDnssdError(err);
        // A waiting start() receives the error by itself; once it has been settled, the log is the
        // only place where the end of the advertisement is reported.
        if (state_ && !state_->outcome)
            settle(err, text);
        else
            loggers::mdns().warning(QStringLiteral("DNS-SD advertisement of \"%1\" ended").arg(name_), text);
    }
};

class SystemBrowse;

// One resolve in flight: the service record first, then the A records of its host.
struct PendingResolve {
    // A plain pointer suffices: the browse owns this object in resolves_ and so outlives it.
    SystemBrowse *browse;
    QString key;
    DnssdService service;
    ServiceRef resolveRef;
    ServiceRef queryRef;
    std::unique_ptr<TimerHandle> timeout;
    // True once the service record has arrived: further record replies are ignored, and a timeout
    // then counts as an answer instead of a failure.
    bool resolved = false;
};

// services_ and byOrder_ change together, one entry each per service. Signals are emitted after
// the maps are updated and with copies of the service, so a listener may call back into the
// browse.
class SystemBrowse final : public DnssdBrowse {
public:
    SystemBrowse(Timers &timers, QString type) : timers_(timers), type_(std::move(type)) {}
    ~SystemBrowse() override { stop(); }

    // Does nothing while a browse is running, and throws DnssdError when the API call fails,
    // leaving the browse stopped.
    void start() override
    {
        if (ref_)
            return;
        ServiceRef ref(this);
        const QByteArray typeUtf8 = type_.toUtf8();
        const DNSServiceErrorType err = DNSServiceBrowse(ref.out(), 0, kDNSServiceInterfaceIndexAny,
                                                         typeUtf8.constData(), nullptr, &browseReply, ref.context());
        if (err != kDNSServiceErr_NoError) {
            ref.forget();
            throw DnssdError(err, describeDnssdError(err));
        }
        ref.watch();
        ref_ = std::move(ref);
    }

    // Drops services and pending resolves without any lost, resolved or failed signal. lastOrder_
    // is kept, so services found after a restart get higher orders than those before it.
    void stop() override
    {
        ref_.reset();
        resolves_.clear();
        services_.clear();
        byOrder_.clear();
    }

    // Strictly after the given order, which need not exist any more: with orders 3, 5 and 9 known,
    // 4 gives the service at 5, 5 gives the one at 9, and 9 gives none. A caller can thus walk on
    // even when the service it last took has been lost.
    std::optional<DnssdService> foundAfter(quint64 order) const override
    {
        const auto it = byOrder_.upper_bound(order);
        if (it == byOrder_.end())
            return std::nullopt;
        return services_.at(it->second).service;
    }

    // An immediate API failure is thrown and gives no resolveFailed signal; later failures are
    // signalled. The entry joins resolves_ last, so a throw leaves nothing behind.
    void resolve(const DnssdService &service) override
    {
        const QString key = keyOf(service.name, service.type, service.domain);
        if (resolves_.count(key))
            return; // the one in flight answers for both
        auto pending = std::make_unique<PendingResolve>();
        PendingResolve *p = pending.get();
        p->browse = this;
        p->key = key;
        p->service = service;
        ServiceRef ref(p);
        const QByteArray name = service.name.toUtf8();
        const QByteArray type = service.type.toUtf8();
        const QByteArray domain = service.domain.toUtf8();
        const DNSServiceErrorType err =
            DNSServiceResolve(ref.out(), 0, service.interfaceIndex, name.constData(), type.constData(),
                              domain.constData(), &resolveReply, ref.context());
        if (err != kDNSServiceErr_NoError) {
            ref.forget();
            throw DnssdError(err, describeDnssdError(err));
        }
        ref.watch();
        p->resolveRef = std::move(ref);
        // One deadline spans both steps. If the record came but the address query did not end, the
        // service is still delivered with the addresses gathered so far, possibly none.
        p->timeout = timers_.singleShot(SystemDnssdBackend::resolveTimeout, [this, p] {
            if (p->resolved)
                finish(p);
            else
                fail(p, QStringLiteral("DNS-SD resolve timed out"));
        });
        resolves_.emplace(key, std::move(pending));
    }

private:
    struct Known {
        DnssdService service;
        // Interfaces the service is currently seen on; it counts as lost when the last one is
        // removed.
        QSet<quint32> interfaces;
    };
    Timers &timers_;
    QString type_;
    ServiceRef ref_;
    std::map<QString, Known> services_;
    std::map<quint64, QString> byOrder_; // keys of services_ in the order found
    quint64 lastOrder_ = 0;
    std::map<QString, std::unique_ptr<PendingResolve>> resolves_;

    // The separator keeps the parts apart, as "ab" + "c" and "a" + "bc" would otherwise give the
    // same key. The domain is compared ignoring case, so "Local." equals "local.", while name and
    // type keep theirs. The interface is left out, which makes a service seen on several
    // interfaces one entry.
    static QString keyOf(const QString &name, const QString &type, const QString &domain)
    {
        return name + QChar(0x1f) + type + QChar(0x1f) + domain.toLower();
    }

    static void browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType err,
                            const char *name, const char *type, const char *domain, void *context)
    {
        auto *self = targetOf<SystemBrowse>(context);
        if (!self)
            return;
        if (err != kDNSServiceErr_NoError) {
            loggers::mdns().warning(QStringLiteral("DNS-SD browse error"), describeDnssdError(err));
            return;
        }
        DnssdService service;
        service.name = QString::fromUtf8(name);
        service.type = withoutTrailingDot(type);
        service.domain = QString::fromUtf8(domain);
        service.interfaceIndex = interfaceIndex;
        self->onBrowse(flags & kDNSServiceFlagsAdd, std::move(service));
    }

    // Seen on interfaces 2 and 3, a service is announced once. Its removal from 2 only moves its
    // interface index to 3, and its removal from 3 as well emits serviceLost. A removal of an
    // unknown service is ignored.
    void onBrowse(bool added, DnssdService service)
    {
        const QString key = keyOf(service.name, service.type, service.domain);
        auto it = services_.find(key);
        if (added) {
            if (it != services_.end()) {
                it->second.interfaces.insert(service.interfaceIndex);
                return;
            }
            service.foundOrder = ++lastOrder_;
            byOrder_.emplace(service.foundOrder, key);
            services_.emplace(key, Known{service, {service.interfaceIndex}});
            Q_EMIT serviceFound(service);
            return;
        }
        if (it == services_.end())
            return;
        it->second.interfaces.remove(service.interfaceIndex);
        if (!it->second.interfaces.isEmpty()) {
            // Still seen elsewhere: resolve through an interface that has it.
            it->second.service.interfaceIndex = *it->second.interfaces.cbegin();
            return;
        }
        // Copied because the erase below destroys the entry that it refers to.
        const DnssdService lost = it->second.service;
        byOrder_.erase(lost.foundOrder);
        services_.erase(it);
        // A resolve in flight ends silently here: the listener gets serviceLost and neither
        // serviceResolved nor resolveFailed.
        resolves_.erase(key);
        Q_EMIT serviceLost(lost);
    }

    // The first usable reply completes the record step and starts the address query on the
    // interface that answered. After fail() or finish() the pending resolve is freed, so each is
    // followed by a return.
    static void resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType err,
                             const char *, const char *host, uint16_t port, uint16_t txtLen, const unsigned char *txt,
                             void *context)
    {
        auto *p = targetOf<PendingResolve>(context);
        if (!p || p->resolved)
            return;
        if (err != kDNSServiceErr_NoError) {
            p->browse->fail(p, describeDnssdError(err));
            return;
        }
        p->resolved = true;
        p->service.hostName = withoutTrailingDot(host);
        p->service.port = ntohs(port);
        p->service.txt = decodeTxtRecord(QByteArray(reinterpret_cast<const char *>(txt), txtLen));
        // The release waits until the running dispatch returns, so host can still be used for the
        // query below.
        p->resolveRef.reset();
        // The compatibility layer has no address lookup and .local names may not resolve
        // through the system resolver: ask for the host's A records directly.
        ServiceRef ref(p);
        const DNSServiceErrorType qerr = DNSServiceQueryRecord(ref.out(), 0, interfaceIndex, host, kDNSServiceType_A,
                                                               kDNSServiceClass_IN, &queryReply, ref.context());
        if (qerr != kDNSServiceErr_NoError) {
            ref.forget();
            loggers::mdns().warning(QStringLiteral("DNS-SD address query for %1 failed").arg(p->service.hostName),
                                    describeDnssdError(qerr));
            // The port and TXT data are known, so the service is reported as resolved even though
            // the query added no address.
            p->browse->finish(p);
            return;
        }
        ref.watch();
        p->queryRef = std::move(ref);
    }

    static void queryReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType err, const char *,
                           uint16_t rrtype, uint16_t, uint16_t rdlen, const void *rdata, uint32_t, void *context)
    {
        auto *p = targetOf<PendingResolve>(context);
        if (!p)
            return;
        if (err == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) && rrtype == kDNSServiceType_A
            && rdlen == 4) {
            const auto *b = static_cast<const unsigned char *>(rdata);
            const QString ip = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
            if (!p->service.addresses.contains(ip))
                p->service.addresses.append(ip);
        }
        // Addresses are collected while the library announces more replies; the last of the batch,
        // or an error, ends the resolve with what has been gathered.
        if (err != kDNSServiceErr_NoError || !(flags & kDNSServiceFlagsMoreComing))
            p->browse->finish(p);
    }

    // Both end the pending resolve before telling anyone, so a listener may stop the browse.
    void finish(PendingResolve *p)
    {
        // Copied first: erasing the entry frees p together with its references and timer, and p
        // must not be used after that.
        const DnssdService service = p->service;
        resolves_.erase(p->key);
        Q_EMIT serviceResolved(service);
    }

    void fail(PendingResolve *p, const QString &error)
    {
        const DnssdService service = p->service;
        resolves_.erase(p->key);
        Q_EMIT resolveFailed(service, error);
    }
};

} // namespace

// A value already present in the environment is kept; otherwise the variable is set for the whole
// process.
SystemDnssdBackend::SystemDnssdBackend(Timers &timers) : timers_(timers)
{
    // The compatibility layer warns on every use that it is one.
    if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN"))
        qputenv("AVAHI_COMPAT_NOWARN", "1");
}

// Nothing is registered until start() is called. The advertisement keeps a reference to the
// timers, which must therefore outlive it; the same holds for a browse.
std::unique_ptr<DnssdAdvertisement> SystemDnssdBackend::prepareAdvertisement(DnssdRecord record)
{
    return std::make_unique<SystemAdvertisement>(timers_, std::move(record));
}

std::unique_ptr<DnssdBrowse> SystemDnssdBackend::prepareBrowse(QString type)
{
    return std::make_unique<SystemBrowse>(timers_, std::move(type));
}

} // namespace vv
