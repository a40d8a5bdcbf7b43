#pragma once
// What the user types into the address and network-settings fields, read as the dialogs read it.
#include <QString>
#include <optional>
#include <variant>

namespace vv {

struct AddressInput {
    QString host;
    qint64 port = 0;
    bool operator==(const AddressInput &) const = default;
};

// "host" or "host:port", as typed: the text before the first ":" is the host; the part after it
// is the port when it reads as an integer, else `configuredPort`. Anything after a second ":" is
// ignored. None for an empty text. The port is not range-checked: a port no server can have
// simply finds no device.
std::optional<AddressInput> parseAddressInput(const QString &text, qint64 configuredPort);

enum class LookupAddressError {
    empty,
    invalidHost, // not an IPv4 address or a host name (an IPv6 address has colons of its own)
    invalidPort, // a port was given that is not a decimal 1 to 65535
};

// The add-by-address field: the text trimmed, then split as parseAddressInput splits it, but
// strictly. The host is an IPv4 address (given back in its plain dotted form) or a host name; a
// port after the ":" must be 1 to 65535, and without one (also after a bare ":") the configured
// port is used.
std::variant<AddressInput, LookupAddressError> parseLookupAddress(const QString &text, qint64 configuredPort);

struct MulticastInput {
    QString group;
    std::optional<qint64> port; // none: the server port is used
    bool operator==(const MulticastInput &) const = default;
};

// "group" or "group:port", trimmed: the group is kept as typed (an empty one stays empty); a
// port that does not read as 1 to 65535 is dropped.
MulticastInput parseMulticastInput(const QString &text);

// The server port field, trimmed: anything but a decimal 1 to 65535 gives 41285.
qint64 parsePortInput(const QString &text);

} // namespace vv
