/*
 * Gives the state records their text forms and hashes, and three of them a copy with changes.
 * copyWith copies the current value, overwrites the fields given in Changes and returns the copy,
 * leaving the original untouched. The field lists are written by hand, so a new field has to be
 * added to each of them: one left out of copyWith still compiles, but its change is silently
 * dropped.
 */
#include "core/models/states.h"

namespace vv {

using record::apply;
using record::hashFields;
using record::TextForm;

QString NetworkState::toString() const
{
    return TextForm("NetworkState").field("localIps", localIps).field("initialized", initialized).done();
}

size_t qHash(const NetworkState &s, size_t seed) { return hashFields(seed, s.localIps, s.initialized); }

NearbyDevicesState NearbyDevicesState::copyWith(const Changes &c) const
{
    NearbyDevicesState r = *this;
    // A collection that is given replaces the old one whole, with no merging: to add one device,
    // pass the full map with that device included.
    apply(r.runningIps, c.runningIps);
    apply(r.devices, c.devices);
    apply(r.scanningNow, c.scanningNow);
    apply(r.discoverable, c.discoverable);
    return r;
}

QString NearbyDevicesState::toString() const
{
    return TextForm("NearbyDevicesState")
        .field("runningIps", runningIps)
        .field("devices", devices)
        .field("scanningNow", scanningNow)
        .field("discoverable", discoverable)
        .done();
}

size_t qHash(const NearbyDevicesState &s, size_t seed)
{
    return hashFields(seed, s.runningIps, s.devices, s.scanningNow, s.discoverable);
}

ServerState ServerState::copyWith(const Changes &c) const
{
    ServerState r = *this;
    // The copy shares the server object with the original, and either one keeps it alive.
    apply(r.httpServer, c.httpServer);
    apply(r.alias, c.alias);
    apply(r.port, c.port);
    // The fingerprint and the handler are applied separately, so clearing one leaves the other in
    // place. To empty the pairing slot, set both to vv::none in the same Changes.
    apply(r.pairFingerprint, c.pairFingerprint);
    apply(r.pairResponseHandler, c.pairResponseHandler);
    return r;
}

namespace {
// Handles print as a fixed word or null. Passed to field() directly, a shared_ptr would reach the
// generic textOf, which calls a toString() it does not have.
template <typename T> QString handleText(const std::shared_ptr<T> &p, const char *kind)
{
    return p ? QLatin1String(kind) : QStringLiteral("null");
}
} // namespace

QString ServerState::toString() const
{
    return TextForm("ServerState")
        .field("httpServer", handleText(httpServer, "HttpsServer"))
        .field("alias", alias)
        .field("port", port)
        .field("pairFingerprint", pairFingerprint)
        .field("pairResponseHandler", handleText(pairResponseHandler, "OneShot<bool>"))
        .done();
}

// The two handles are hashed by address, matching operator==, so the hash does not move when the
// server object changes inside.
size_t qHash(const ServerState &s, size_t seed)
{
    return hashFields(seed, s.httpServer, s.alias, s.port, s.pairFingerprint, s.pairResponseHandler);
}

SettingsState SettingsState::copyWith(const Changes &c) const
{
    SettingsState r = *this;
    apply(r.deviceName, c.deviceName);
    apply(r.port, c.port);
    apply(r.multicastScan, c.multicastScan);
    apply(r.mdnsScan, c.mdnsScan);
    apply(r.multicastGroup, c.multicastGroup);
    // Three outcomes: with 5000 stored, leaving multicastPort out keeps 5000, giving 6000 stores
    // 6000, and vv::none clears it, which means the same port as port.
    apply(r.multicastPort, c.multicastPort);
    apply(r.fullNetScan, c.fullNetScan);
    apply(r.scanIpRange, c.scanIpRange);
    apply(r.themeMode, c.themeMode);
    apply(r.primaryColor, c.primaryColor);
    apply(r.locale, c.locale);
    apply(r.autostart, c.autostart);
    apply(r.closeToTray, c.closeToTray);
    apply(r.historyDepth, c.historyDepth);
    apply(r.saveHistory, c.saveHistory);
    apply(r.blockUnpaired, c.blockUnpaired);
    apply(r.hideUnpaired, c.hideUnpaired);
    apply(r.confirmPowerActions, c.confirmPowerActions);
    apply(r.allowWakeOnLan, c.allowWakeOnLan);
    apply(r.hideDeviceTypes, c.hideDeviceTypes);
    return r;
}

QString SettingsState::toString() const
{
    // Wrapping the number in Argb selects the colour overload of textOf, which pads to eight hex
    // digits: 0xff00 prints as Color(0x0000ff00). With no custom colour the optional stays empty
    // and prints null.
    std::optional<record::Argb> colour;
    if (primaryColor)
        colour = record::Argb{*primaryColor};
    return TextForm("SettingsState")
        .field("deviceName", deviceName)
        .field("port", port)
        .field("multicastScan", multicastScan)
        .field("mdnsScan", mdnsScan)
        .field("multicastGroup", multicastGroup)
        .field("multicastPort", multicastPort)
        .field("fullNetScan", fullNetScan)
        .field("scanIpRange", scanIpRange)
        .field("themeMode", themeMode)
        .field("primaryColor", colour)
        .field("locale", locale)
        .field("autostart", autostart)
        .field("closeToTray", closeToTray)
        .field("historyDepth", historyDepth)
        .field("saveHistory", saveHistory)
        .field("blockUnpaired", blockUnpaired)
        .field("hideUnpaired", hideUnpaired)
        .field("confirmPowerActions", confirmPowerActions)
        .field("allowWakeOnLan", allowWakeOnLan)
        .field("hideDeviceTypes", hideDeviceTypes)
        .done();
}

size_t qHash(const SettingsState &s, size_t seed)
{
    return hashFields(seed, s.deviceName, s.port, s.multicastScan, s.mdnsScan, s.multicastGroup, s.multicastPort,
                      s.fullNetScan, s.scanIpRange, s.themeMode, s.primaryColor, s.locale, s.autostart, s.closeToTray,
                      s.historyDepth, s.saveHistory, s.blockUnpaired, s.hideUnpaired, s.confirmPowerActions,
                      s.allowWakeOnLan, s.hideDeviceTypes);
}

} // namespace vv
