#pragma once
// What the user types into the address and network-settings fields, read as the dialogs read it.
#include <QString>
#include <optional>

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
