/*
 * Turns a history record into log text, JSON and a hash, and rebuilds it from JSON. Writing goes
 * through toMap, reading through json::parseObject and then fromMap, which holds the decoding
 * rules for both entry points. The key strings have to agree between toMap and fromMap, or stored
 * records no longer read back.
 */
#include "core/models/power_history_entry.h"

#include "core/models/record_support.h"

namespace vv {

// An absent optional prints as null, exactly like one holding the text "null", so this form is for
// people and cannot be parsed back.
QString PowerHistoryEntry::toString() const
{
    return record::TextForm("PowerHistoryEntry")
        .field("id", id)
        .field("action", action)
        .field("direction", direction)
        .field("result", result)
        .field("timestamp", timestamp)
        .field("fingerprint", fingerprint)
        .field("alias", alias)
        .field("deviceType", deviceType)
        .field("ip", ip)
        .field("seconds", seconds)
        .field("statusCode", statusCode)
        .field("reason", reason)
        .done();
}

Json PowerHistoryEntry::toMap() const
{
    Json j = Json::object();
    j["id"] = json::value(id);
    j["action"] = json::value(action);
    j["direction"] = json::value(direction);
    j["result"] = json::value(result);
    j["timestamp"] = json::value(timestamp);
    j["fingerprint"] = json::value(fingerprint);
    j["alias"] = json::value(alias);
    j["deviceType"] = json::value(deviceType);
    j["ip"] = json::value(ip);
    j["seconds"] = json::value(seconds);
    j["statusCode"] = json::value(statusCode);
    j["reason"] = json::value(reason);
    return j;
}

PowerHistoryEntry PowerHistoryEntry::fromMap(const Json &map)
{
    const json::Fields in(map, "PowerHistoryEntry");
    // The entry keeps UTC instants: a time read without a zone is taken as local and converted,
    // so the entry equals itself once written and read again.
    const DateTime at = in.dateTime("timestamp");
    // For example, 12:00 without a zone, on a machine two hours ahead of UTC, is kept as 10:00
    // UTC. The designated initializers must follow the struct's declaration order.
    return PowerHistoryEntry{
        .id = in.text("id"),
        .action = in.powerAction("action"),
        .direction = in.direction("direction"),
        .result = in.result("result"),
        .timestamp = DateTime::fromMicros(at.microsSinceEpoch(), true),
        .fingerprint = in.optText("fingerprint"),
        .alias = in.optText("alias"),
        .deviceType = in.optDeviceType("deviceType"),
        .ip = in.optText("ip"),
        .seconds = in.optInteger("seconds"),
        .statusCode = in.optInteger("statusCode"),
        .reason = in.optText("reason"),
    };
}

PowerHistoryEntry PowerHistoryEntry::fromJson(const QString &text)
{
    return fromMap(json::parseObject(text, "PowerHistoryEntry"));
}

// Covers the same twelve fields that operator== compares, so equal entries hash alike. The mixing
// depends on the order of the fields.
size_t qHash(const PowerHistoryEntry &e, size_t seed)
{
    return record::hashFields(seed, e.id, e.action, e.direction, e.result, e.timestamp, e.fingerprint, e.alias,
                              e.deviceType, e.ip, e.seconds, e.statusCode, e.reason);
}

} // namespace vv
