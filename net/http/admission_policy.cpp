#include "net/http/admission_policy.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace vv {

AdmissionPolicy::AdmissionPolicy(const HttpsServerLimits &limits, const Clock &clock)
    : limits_(limits), clock_(clock), shared_{double(limits.unknownHandshakeBurst), clock.monotonicMs()}
{}

// ---- the connections ----

void AdmissionPolicy::opened(Id id, const QHostAddress &address)
{
    const bool kept = paired(address);
    places_.insert(id, Place{.address = address, .paired = kept, .quietSince = ++sequence_});
    ++perAddress_[address];
    pairedPlaces_ += kept;
}

void AdmissionPolicy::stage(Id id, Stage stage)
{
    const auto it = places_.find(id);
    if (it == places_.end())
        return;
    it->stage = stage;
    if (stage == Stage::encrypted || stage == Stage::idle)
        it->quietSince = ++sequence_;
    if (stage != Stage::request) {
        it->requestSinceMs = -1;
        it->requestBytes = 0;
    }
}

void AdmissionPolicy::requestBytes(Id id, qint64 bytes)
{
    const auto it = places_.find(id);
    if (it == places_.end())
        return;
    if (it->stage != Stage::request) {
        it->stage = Stage::request;
        it->requestSinceMs = clock_.monotonicMs();
        it->requestBytes = 0;
    }
    it->requestBytes += bytes;
}

void AdmissionPolicy::requestExpired(Id id)
{
    if (const auto it = places_.constFind(id); it != places_.cend())
        addLoad(it->address, limits_.handshakeBurst);
}

void AdmissionPolicy::evicted(Id id)
{
    const auto it = places_.constFind(id);
    if (it != places_.cend() && dragging(*it, clock_.monotonicMs()))
        addLoad(it->address, limits_.handshakeBurst);
    closed(id);
}

void AdmissionPolicy::closed(Id id)
{
    const auto it = places_.find(id);
    if (it == places_.end())
        return;
    const auto held = perAddress_.find(it->address);
    if (held != perAddress_.end() && --*held <= 0)
        perAddress_.erase(held);
    pairedPlaces_ -= it->paired;
    places_.erase(it);
}

bool AdmissionPolicy::dragging(const Place &p, qint64 nowMs) const
{
    return p.stage == Stage::request && nowMs - p.requestSinceMs >= limits_.arrivalGrace.count();
}

double AdmissionPolicy::bytesPerSecond(const Place &p, qint64 nowMs) const
{
    return double(p.requestBytes) * 1000.0 / double(std::max<qint64>(1, nowMs - p.requestSinceMs));
}

std::optional<int> AdmissionPolicy::rank(const Place &p, qint64 nowMs) const
{
    // Quiet in the way that matters least first: silent since the accept, its request coming too
    // slowly or a refusal draining; kept alive between requests; a request still arriving past its
    // grace; through its handshake but not asking yet; in its handshake; last, and only for an
    // address holding more than its share, a request just begun. A handler running or a last
    // reply leaving never goes.
    switch (p.stage) {
    case Stage::silent:
    case Stage::refused:
        return 0;
    case Stage::idle:
        return 1;
    case Stage::request:
        if (!dragging(p, nowMs))
            return 5;
        return bytesPerSecond(p, nowMs) < double(limits_.minRequestBytesPerSecond) ? 0 : 2;
    case Stage::encrypted:
        return 3;
    case Stage::handshake:
        return 4;
    case Stage::handling:
    case Stage::leaving:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AdmissionPolicy::Room> AdmissionPolicy::room(const QHostAddress &address,
                                                           const MidExchange &midExchange) const
{
    const int mine = perAddress_.value(address);
    if (mine >= limits_.maxConnectionsPerAddress)
        return std::nullopt;
    const bool kept = paired(address);
    const int total = int(places_.size());
    if (total < limits_.maxConnections + limits_.pairedPlaces
        && (kept || total - pairedPlaces_ < limits_.maxConnections))
        return Room{};
    // Idle connections go first, whoever holds them, the address holding most places first. Then
    // the rest that may go, first those of an address holding more places than the newcomer's
    // would with this one (max-min shares); among those of one kind, the address holding most, a
    // request before a connection that asks nothing yet, the slowest request, the longest quiet.
    // A stranger makes room among strangers only.
    const qint64 now = clock_.monotonicMs();
    using Key = std::tuple<int, int, int, int, bool, double, quint64>;
    std::optional<std::pair<Key, Id>> best;
    for (auto it = places_.cbegin(); it != places_.cend(); ++it) {
        const Place &p = *it;
        if (p.paired && !kept)
            continue;
        const std::optional<int> r = rank(p, now);
        if (!r)
            continue;
        const int held = perAddress_.value(p.address);
        const bool overShare = p.address != address && held > mine + 1;
        if (*r == 5 && !overShare)
            continue;
        const bool asking = p.stage == Stage::request;
        const int idle = *r <= 1 ? 0 : 1;
        const int share = *r <= 1 || overShare ? 0 : 1;
        const Key key{idle, share, *r, -held, !asking, asking ? bytesPerSecond(p, now) : 0.0, p.quietSince};
        if (best && !(key < best->first))
            continue;
        if ((*r == 1 || *r == 3) && midExchange && midExchange(it.key()))
            continue;
        best = std::pair{key, it.key()};
    }
    if (!best)
        return std::nullopt;
    return Room{best->second};
}

// ---- the peers and the handshake budgets ----

bool AdmissionPolicy::recentlyVerified(const QHostAddress &address) const
{
    const auto it = addresses_.constFind(address);
    return it != addresses_.cend() && it->verifiedAtMs
           && clock_.monotonicMs() - *it->verifiedAtMs < limits_.knownPeerMemory.count();
}

bool AdmissionPolicy::known(const QHostAddress &address) const
{
    return recentlyVerified(address) || (vouched_ && vouched_(address));
}

bool AdmissionPolicy::paired(const QHostAddress &address) const
{
    // A checked success came from a paired device, wherever it is now.
    return recentlyVerified(address) || (paired_ && paired_(address));
}

void AdmissionPolicy::peerVerified(const QHostAddress &address)
{
    AddressRecord *r = record(address);
    if (!r) // a peer proved itself: it is remembered even over the bound
        r = &*addresses_.insert(address, freshRecord());
    r->verifiedAtMs = clock_.monotonicMs();
}

bool AdmissionPolicy::takeShared()
{
    const qint64 now = clock_.monotonicMs();
    if (limits_.unknownHandshakeRefill.count() > 0)
        shared_.tokens = std::min(
            double(limits_.unknownHandshakeBurst),
            shared_.tokens + double(now - shared_.refilledAtMs) / double(limits_.unknownHandshakeRefill.count()));
    shared_.refilledAtMs = now;
    if (shared_.tokens < 1.0)
        return false;
    shared_.tokens -= 1.0;
    return true;
}

AdmissionPolicy::Handshake AdmissionPolicy::takeHandshake(const QHostAddress &address)
{
    if (known(address))
        return Handshake::now;
    const qint64 now = clock_.monotonicMs();
    AddressRecord *r = record(address);
    if (!r) // no room to remember it: the shared budget alone decides
        return takeShared() ? Handshake::now : Handshake::refused;
    Budget &own = r->budget;
    if (limits_.handshakeRefill.count() > 0)
        own.tokens = std::min(double(limits_.handshakeBurst),
                              own.tokens + double(now - own.refilledAtMs) / double(limits_.handshakeRefill.count()));
    own.refilledAtMs = now;
    // An address that has not tried at all for as long as its budget takes to fill is let in
    // whatever the shared budget says, so a newcomer is not shut out by a flood from other
    // addresses; the rest need both. A refusal takes from neither, so a spent address does not
    // drain the shared one, but it counts as a try: retrying never makes an address rested.
    const qint64 restMs = qint64(limits_.handshakeBurst) * limits_.handshakeRefill.count();
    const bool rested = !r->lastAttemptMs || now - *r->lastAttemptMs >= restMs;
    r->lastAttemptMs = now;
    r->load = load(address) + 1;
    r->loadAtMs = now;
    if (own.tokens < 1.0)
        return Handshake::refused;
    own.tokens -= 1.0;
    if (rested) {
        takeShared();
        return Handshake::now;
    }
    // While others wait for the shared budget, it joins them: the lightest goes first.
    if (anyNeedsShared())
        return Handshake::wait;
    return takeShared() ? Handshake::now : Handshake::wait;
}

double AdmissionPolicy::load(const QHostAddress &address) const
{
    const auto it = addresses_.constFind(address);
    if (it == addresses_.cend())
        return 0;
    const double span = double(std::max<qint64>(1, qint64(limits_.handshakeBurst) * limits_.handshakeRefill.count()));
    return it->load * std::exp(-double(clock_.monotonicMs() - it->loadAtMs) / span);
}

void AdmissionPolicy::addLoad(const QHostAddress &address, double by)
{
    // Its connections go after those of addresses that ask at a sane rate.
    if (AddressRecord *r = record(address)) {
        r->load = load(address) + by;
        r->loadAtMs = clock_.monotonicMs();
    }
}

AdmissionPolicy::AddressRecord *AdmissionPolicy::record(const QHostAddress &address)
{
    auto it = addresses_.find(address);
    if (it != addresses_.end())
        return &*it;
    if (addresses_.size() >= limits_.maxTrackedAddresses)
        pruneAddresses();
    if (addresses_.size() >= limits_.maxTrackedAddresses)
        return nullptr;
    return &*addresses_.insert(address, freshRecord());
}

AdmissionPolicy::AddressRecord AdmissionPolicy::freshRecord() const
{
    AddressRecord r;
    r.budget = Budget{double(limits_.handshakeBurst), clock_.monotonicMs()};
    return r;
}

void AdmissionPolicy::pruneAddresses()
{
    const qint64 now = clock_.monotonicMs();
    const qint64 refill = std::max<qint64>(1, limits_.handshakeRefill.count());
    const auto verified = [&](const AddressRecord &r) {
        return r.verifiedAtMs && now - *r.verifiedAtMs < limits_.knownPeerMemory.count();
    };
    const auto tokens = [&](const AddressRecord &r) {
        return std::min(double(limits_.handshakeBurst),
                        r.budget.tokens + double(now - r.budget.refilledAtMs) / double(refill));
    };
    const auto lastSeen = [](const AddressRecord &r) { return r.lastAttemptMs.value_or(0); };
    // First those that lose nothing by it: a full budget, quiet for as long as it takes to fill.
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        const bool tried = it->lastAttemptMs && now - *it->lastAttemptMs < qint64(limits_.handshakeBurst) * refill;
        it = !verified(*it) && !tried && tokens(*it) >= double(limits_.handshakeBurst) ? addresses_.erase(it)
                                                                                       : std::next(it);
    }
    if (addresses_.size() < limits_.maxTrackedAddresses)
        return;
    // A flood from more addresses than we track: room is made, an eighth at a time, among those
    // that have spent least, the least recently seen first. An address that has spent its whole
    // burst is kept until it has a handshake again: forgetting it would hand it a new burst.
    struct Candidate {
        QHostAddress address;
        int tokens;
        qint64 seen;
    };
    std::vector<Candidate> candidates;
    for (auto it = addresses_.cbegin(); it != addresses_.cend(); ++it)
        if (!verified(*it) && tokens(*it) >= 1.0)
            candidates.push_back({it.key(), int(tokens(*it)), lastSeen(*it)});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.tokens != b.tokens ? a.tokens > b.tokens : a.seen < b.seen;
    });
    const qsizetype room = std::max<qsizetype>(1, limits_.maxTrackedAddresses / 8);
    const qsizetype drop =
        std::min<qsizetype>(qsizetype(candidates.size()), addresses_.size() - limits_.maxTrackedAddresses + room);
    for (qsizetype i = 0; i < drop; ++i)
        addresses_.remove(candidates[size_t(i)].address);
}

// ---- the wait ----

bool AdmissionPolicy::anyNeedsShared() const
{
    return std::any_of(waiting_.cbegin(), waiting_.cend(), [](const Waiter &w) { return w.needsShared; });
}

bool AdmissionPolicy::join(const Waiter &waiter, std::optional<Waiter> *displaced)
{
    const auto queued =
        std::count_if(waiting_.cbegin(), waiting_.cend(), [&](const Waiter &w) { return w.address == waiter.address; });
    if (perAddress_.value(waiter.address) >= limits_.maxConnectionsPerAddress || queued >= limits_.maxWaitingPerAddress
        || !makeRoomInQueue(waiter.address, displaced))
        return false;
    waiting_.append(waiter);
    return true;
}

bool AdmissionPolicy::makeRoomInQueue(const QHostAddress &address, std::optional<Waiter> *displaced)
{
    if (waiting_.size() < limits_.maxWaiting)
        return true;
    // The heaviest address gives up its newest waiter: most waiters, then most connections
    // lately; unless the newcomer's own address would be as heavy with it.
    QHash<QHostAddress, int> held;
    for (const Waiter &w : std::as_const(waiting_))
        ++held[w.address];
    qsizetype victim = -1;
    std::pair<int, double> heaviest;
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i) {
        const std::pair<int, double> weight{held.value(waiting_[i].address), load(waiting_[i].address)};
        if (victim < 0 || weight > heaviest) {
            victim = i;
            heaviest = weight;
        }
    }
    if (!(heaviest > std::pair<int, double>{held.value(address) + 1, load(address)}))
        return false;
    *displaced = waiting_.takeAt(victim);
    return true;
}

QList<AdmissionPolicy::Waiter> AdmissionPolicy::expire()
{
    const qint64 now = clock_.monotonicMs();
    QList<Waiter> out;
    for (qsizetype i = 0; i < waiting_.size();) {
        if (now - waiting_[i].sinceMs < limits_.handshakeWait.count())
            ++i;
        else
            out.append(waiting_.takeAt(i));
    }
    return out;
}

void AdmissionPolicy::admit(const std::function<bool(const Waiter &)> &place, const MidExchange &midExchange)
{
    // The lightest address first, then by arrival; a waiter that cannot be placed yet is passed
    // over, not waited on.
    std::vector<std::pair<double, qsizetype>> order;
    for (qsizetype i = 0; i < waiting_.size(); ++i)
        order.emplace_back(load(waiting_[i].address), i);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<bool> placed(size_t(waiting_.size()), false);
    bool sharedSpent = false;
    for (const auto &[weight, i] : order) {
        Waiter &w = waiting_[i];
        if (!room(w.address, midExchange))
            continue;
        if (w.needsShared) {
            if (sharedSpent || !takeShared()) {
                sharedSpent = true; // those that need no handshake from it may still go
                continue;
            }
            w.needsShared = false;
        }
        placed[size_t(i)] = place(w);
    }
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i)
        if (placed[size_t(i)])
            waiting_.removeAt(i);
}

QList<AdmissionPolicy::Waiter> AdmissionPolicy::clear()
{
    places_.clear();
    perAddress_.clear();
    pairedPlaces_ = 0;
    addresses_.clear();
    return std::exchange(waiting_, {});
}

} // namespace vv
