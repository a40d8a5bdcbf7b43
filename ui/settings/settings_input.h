#pragma once
// What the settings dialogs store for the texts typed into them: the history depth, and the
// texts and switches of "Port & Discovery" when OK is pressed.
#include "core/settings/address_input.h"

#include <QString>
#include <optional>

namespace vv::ui {

// Digits only, read without overflow and limited to 10..1000 as the history store limits it; none
// for an empty text or one that is not a decimal number.
std::optional<qint64> parseHistoryDepth(const QString &text);

// An IPv4 multicast group (224.0.0.0/4) written as four decimal octets: any other group would
// silently keep every announcement from arriving.
bool isMulticastGroup(const QString &group);

struct NetworkSettingsForm {
    QString port{};
    QString multicast{}; // "group" or "group:port"
    QString range{};
    bool multicastScan = false;
    bool mdnsScan = false;
    bool fullNetScan = false;
};

struct NetworkSettingsChange {
    enum class Range { keep, remove, store };

    qint64 port = 0;
    // None: the text is not a multicast group; the stored group and port stay.
    std::optional<MulticastInput> multicast{};
    bool multicastScan = false;
    bool mdnsScan = false;
    bool fullNetScan = false;
    Range range = Range::keep;
    QString rangeText{}; // what is stored when range is store

    bool multicastRefused() const { return !multicast; }
    // A range was typed but is unusable; the stored one stays.
    bool rangeRefused() const { return range == Range::keep; }
    bool operator==(const NetworkSettingsChange &) const = default;
};

// Every field read as OK reads it: a port that is no decimal 1 to 65535 becomes 41285; the
// multicast text splits into a group and an optional port (a bad port is dropped, a group that is
// not multicast refuses the field); an empty range removes the stored one, a range that does not
// parse is refused.
NetworkSettingsChange readNetworkSettingsForm(const NetworkSettingsForm &form);

} // namespace vv::ui
