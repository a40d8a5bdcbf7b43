#pragma once
// What a request to a paired peer ends with when the peer, or the way to it, is the reason it did
// not succeed: a value the caller looks at, not an exception it has to tell apart. Also the answer
// of a status query.
#include "core/models/device.h"
#include "core/models/favorite_device.h"

#include <QString>
#include <optional>
#include <variant>

namespace vv {

// The peer answered 401: it no longer knows this instance; the user pairs again.
struct PeerUnpaired {
    Device device{};
    FavoriteDevice favorite{};
    bool operator==(const PeerUnpaired &) const = default;
};

// Any other failed request: refused by the peer, no reply in time, a broken connection.
struct PeerRequestFailure {
    // For the user: "[409/invalid-state] Invalid keep-awake state" for an error reply, else the
    // failure's own text.
    QString message{};
    // One of the power error codes ("invalid-state", "network-error", "request-failed", ...).
    QString code{};
    // The reply's HTTP status; none when no reply came.
    std::optional<qint64> status{};
    bool operator==(const PeerRequestFailure &) const = default;
};

template <typename T> using PeerResult = std::variant<T, PeerUnpaired, PeerRequestFailure>;

// The answer of a status query: no value and not reachable means not paired or no answer at all;
// reachable without a value means the peer answered, but not with a readable state.
template <typename T> struct PeerQueryResult {
    std::optional<T> value{};
    bool reachable = false;
    bool operator==(const PeerQueryResult &) const = default;
};

} // namespace vv
