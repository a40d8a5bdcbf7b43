#pragma once
#include <QStringList>

namespace vv {

// This machine's private IPv4 addresses, the preferred one first.
struct NetworkState {
    QStringList localIps;
    bool initialized = false;

    bool operator==(const NetworkState &) const = default;
};

} // namespace vv
