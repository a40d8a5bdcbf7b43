/*
 * Copies, prints, hashes and stores the record of a saved peer. For storage, toMap writes the
 * thirteen fields to a JSON object and fromMap reads them back under the same keys; fromJson
 * parses text first and then takes the same path. Absent optional fields are written as null,
 * which the reader treats as no value, so they come back absent. The field lists are kept by hand,
 * so a new field has to be added to each of them.
 */
#include "core/models/favorite_device.h"

#include "core/models/register_dto.h"

namespace vv {

FavoriteDevice FavoriteDevice::copyWith(const Changes &c) const
{
    FavoriteDevice r = *this;
    record::apply(r.id, c.id);
    record::apply(r.fingerprint, c.fingerprint);
    record::apply(r.ip, c.ip);
    record::apply(r.port, c.port);
    record::apply(r.alias, c.alias);
    record::apply(r.deviceType, c.deviceType);
    record::apply(r.deviceModel, c.deviceModel);
    record::apply(r.macAddresses, c.macAddresses);
    record::apply(r.pairId, c.pairId);
    // The default is passed along because clearing a mask means going back to the default set of
    // actions, not to an empty one.
    record::applyMask(r.allowedPowerActions, c.allowedPowerActions, defaultAllowedPowerActions);
    record::applyMask(r.remoteAllowedPowerActions, c.remoteAllowedPowerActions, defaultAllowedPowerActions);
    record::apply(r.hideDevice, c.hideDevice);
    record::apply(r.editedAlias, c.editedAlias);
    return r;
}

QString FavoriteDevice::toString() const
{
    return record::TextForm("FavoriteDevice")
        .field("id", id)
        .field("fingerprint", fingerprint)
        .field("ip", ip)
        .field("port", port)
        .field("alias", alias)
        .field("deviceType", deviceType)
        .field("deviceModel", deviceModel)
        .field("macAddresses", macAddresses)
        .field("pairId", pairId)
        .field("allowedPowerActions", allowedPowerActions)
        .field("remoteAllowedPowerActions", remoteAllowedPowerActions)
        .field("hideDevice", hideDevice)
        .field("editedAlias", editedAlias)
        .done();
}

Json FavoriteDevice::toMap() const
{
    // The object keeps insertion order, so the order of these assignments is the order of keys in
    // the stored text.
    Json j = Json::object();
    j["id"] = json::value(id);
    j["fingerprint"] = json::value(fingerprint);
    j["ip"] = json::value(ip);
    j["port"] = json::value(port);
    j["alias"] = json::value(alias);
    j["deviceType"] = json::value(deviceType);
    j["deviceModel"] = json::value(deviceModel);
    j["macAddresses"] = json::value(macAddresses);
    j["pairId"] = json::value(pairId);
    j["allowedPowerActions"] = json::value(allowedPowerActions);
    j["remoteAllowedPowerActions"] = json::value(remoteAllowedPowerActions);
    j["hideDevice"] = json::value(hideDevice);
    j["editedAlias"] = json::value(editedAlias);
    return j;
}

FavoriteDevice FavoriteDevice::fromMap(const Json &map)
{
    // The reader keeps a reference to the map, which outlives it here as the caller's argument.
    const json::Fields in(map, "FavoriteDevice");
    // Initialisers run from top to bottom, so with several bad fields the first one listed is
    // reported. Identity, address, port, alias and device type must be present; missing masks take
    // the default and a missing hideDevice means false.
    return FavoriteDevice{
        .id = in.text("id"),
        .fingerprint = in.text("fingerprint"),
        .ip = in.text("ip"),
        .port = in.integer("port"),
        .alias = in.text("alias"),
        .deviceType = in.deviceType("deviceType"),
        .deviceModel = in.optText("deviceModel"),
        .macAddresses = boundedMacList(in.optTextList("macAddresses")),
        .pairId = in.optText("pairId"),
        .allowedPowerActions = in.mask("allowedPowerActions"),
        .remoteAllowedPowerActions = in.mask("remoteAllowedPowerActions"),
        .hideDevice = in.boolean("hideDevice", false),
        .editedAlias = in.optText("editedAlias"),
    };
}

FavoriteDevice FavoriteDevice::fromJson(const QString &text)
{
    return fromMap(json::parseObject(text, "FavoriteDevice"));
}

size_t qHash(const FavoriteDevice &f, size_t seed)
{
    // Covers the same fields as the defaulted comparison, so equal favourites have equal hashes.
    return record::hashFields(seed, f.id, f.fingerprint, f.ip, f.port, f.alias, f.deviceType, f.deviceModel,
                              f.macAddresses, f.pairId, f.allowedPowerActions, f.remoteAllowedPowerActions,
                              f.hideDevice, f.editedAlias);
}

QStringList uniqueMacAddresses(const FavoriteDevice &f)
{
    QStringList out;
    for (const QString &mac : f.macAddresses.value_or(QStringList())) {
        // The limit counts kept addresses, so empty texts and repeats use up no place.
        if (out.size() == maxMacAddresses)
            break;
        // The comparison is exact: "A", "", "A", "a" gives "A", "a".
        if (!mac.isEmpty() && !out.contains(mac))
            out << mac;
    }
    return out;
}

} // namespace vv
