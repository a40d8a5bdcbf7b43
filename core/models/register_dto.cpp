/*
 * Converts the messages for registering, pairing and power requests between structs, JSON and log
 * text. Incoming text goes through json::parseObject to the type's fromMap, which reads the fields
 * by key; outgoing data takes toMap and then json::write. PairDto nests a RegisterDto and reuses
 * its decoder, so the limits on names and MAC lists hold there too. Those limits act on reading
 * only: a record built in memory is written at full length.
 */
#include "core/models/register_dto.h"

#include "core/models/record_support.h"

namespace vv {

using record::TextForm;

QString RegisterDto::toString() const
{
    return TextForm("RegisterDto")
        .field("alias", alias)
        .field("deviceModel", deviceModel)
        .field("deviceType", deviceType)
        .field("fingerprint", fingerprint)
        .field("port", port)
        .field("version", version)
        .field("macAddresses", macAddresses)
        .field("allowedPowerActions", allowedPowerActions)
        .field("allowWakeOnLan", allowWakeOnLan)
        .done();
}

Json RegisterDto::toMap() const
{
    Json j = Json::object();
    j["alias"] = json::value(alias);
    j["deviceModel"] = json::value(deviceModel);
    j["deviceType"] = json::value(deviceType);
    j["fingerprint"] = json::value(fingerprint);
    j["port"] = json::value(port);
    j["version"] = json::value(version);
    j["macAddresses"] = json::value(macAddresses);
    j["allowedPowerActions"] = json::value(allowedPowerActions);
    j["allowWakeOnLan"] = json::value(allowWakeOnLan);
    return j;
}

namespace {

// Every peer sends these: bounded where they are decoded, so that no reply, however large the
// transport lets it be, becomes a device of megabytes in the list, the log or the stored favourites.
constexpr qsizetype maxNameLength = 128;
constexpr qsizetype maxMacLength = 32;

// Sizes count UTF-16 units. A name of 200 is cut to 128; if the last unit kept is the first half
// of a surrogate pair, it goes too, leaving 127 and no broken character. back() is reached only
// after a cut, so the text is not empty there.
QString boundedName(QString text)
{
    if (text.size() > maxNameLength) {
        text.truncate(maxNameLength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

// None in gives none out, while a list whose entries are all too long gives an empty list, so a
// missing list stays distinct from one with nothing usable.
std::optional<QStringList> boundedMacList(std::optional<QStringList> macs)
{
    if (!macs)
        return macs;
    QStringList kept;
    for (const QString &mac : *macs) {
        // Counts entries kept, not entries read: of 20 with the first two too long, the 3rd to the
        // 18th are kept.
        if (kept.size() == maxMacAddresses)
            break;
        if (mac.size() <= maxMacLength)
            kept.append(mac);
    }
    return kept;
}

RegisterDto RegisterDto::fromMap(const Json &map)
{
    const json::Fields in(map, "RegisterDto");
    // Held apart because boundedName takes a plain string: an absent model stays absent instead of
    // becoming an empty name.
    const std::optional<QString> model = in.optText("deviceModel");
    return RegisterDto{
        .alias = boundedName(in.text("alias")),
        .deviceModel = model ? std::optional<QString>(boundedName(*model)) : std::nullopt,
        .deviceType = in.optDeviceType("deviceType"),
        .fingerprint = in.text("fingerprint"),
        .port = in.optInteger("port"),
        .version = in.text("version"),
        .macAddresses = boundedMacList(in.optTextList("macAddresses")),
        .allowedPowerActions = in.mask("allowedPowerActions"),
        .allowWakeOnLan = in.boolean("allowWakeOnLan", true),
    };
}

RegisterDto RegisterDto::fromJson(const QString &text) { return fromMap(json::parseObject(text, "RegisterDto")); }

size_t qHash(const RegisterDto &r, size_t seed)
{
    return record::hashFields(seed, r.alias, r.deviceModel, r.deviceType, r.fingerprint, r.port, r.version,
                              r.macAddresses, r.allowedPowerActions, r.allowWakeOnLan);
}

QString PairDto::toString() const { return TextForm("PairDto").field("info", info).field("pairId", pairId).done(); }

Json PairDto::toMap() const
{
    Json j = Json::object();
    j["info"] = info.toMap();
    j["pairId"] = json::value(pairId);
    return j;
}

PairDto PairDto::fromMap(const Json &map)
{
    const json::Fields in(map, "PairDto");
    // The nested object goes through RegisterDto::fromMap, so info is decoded by the same rules as
    // a RegisterDto sent alone.
    return PairDto{
        .info = in.record<RegisterDto>("info", [](const Json &j) { return RegisterDto::fromMap(j); }),
        .pairId = in.text("pairId"),
    };
}

PairDto PairDto::fromJson(const QString &text) { return fromMap(json::parseObject(text, "PairDto")); }

// info is first reduced to one number by its own qHash with seed 0, then mixed with pairId.
size_t qHash(const PairDto &p, size_t seed) { return record::hashFields(seed, p.info, p.pairId); }

QString PowerActionDto::toString() const
{
    return TextForm("PowerActionDto")
        .field("pairId", pairId)
        .field("action", action)
        .field("ts", ts)
        .field("confirmed", confirmed)
        .field("seconds", seconds)
        .done();
}

Json PowerActionDto::toMap() const
{
    Json j = Json::object();
    j["pairId"] = json::value(pairId);
    j["action"] = json::value(action);
    j["ts"] = json::value(ts);
    j["confirmed"] = json::value(confirmed);
    j["seconds"] = json::value(seconds);
    return j;
}

PowerActionDto PowerActionDto::fromMap(const Json &map)
{
    const json::Fields in(map, "PowerActionDto");
    return PowerActionDto{
        .pairId = in.text("pairId"),
        .action = in.powerAction("action"),
        .ts = in.integer("ts"),
        .confirmed = in.boolean("confirmed", false),
        .seconds = in.optInteger("seconds"),
    };
}

PowerActionDto PowerActionDto::fromJson(const QString &text)
{
    return fromMap(json::parseObject(text, "PowerActionDto"));
}

// ts takes part here and in operator==, so the same request sent a millisecond later is a
// different value.
size_t qHash(const PowerActionDto &p, size_t seed)
{
    return record::hashFields(seed, p.pairId, p.action, p.ts, p.confirmed, p.seconds);
}

} // namespace vv
