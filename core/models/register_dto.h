#pragma once
#include "core/models/record_support.h"
#include "core/models/enums.h"
#include "core/models/json_codec.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vv {

// The most MAC addresses one device carries, wherever its list comes from (a peer, the store, an
// edit): a wake sends each several times.
inline constexpr qsizetype maxMacAddresses = 16;
// The first maxMacAddresses entries of at most 32 characters (longer than any spelling of a MAC).
std::optional<QStringList> boundedMacList(std::optional<QStringList> macs);

// A device's self-description on the wire.
struct RegisterDto {
    QString alias{};
    std::optional<QString> deviceModel{};
    std::optional<DeviceType> deviceType{};
    QString fingerprint{};
    std::optional<qint64> port{};
    QString version{};
    std::optional<QStringList> macAddresses{};
    qint64 allowedPowerActions = defaultAllowedPowerActions;
    bool allowWakeOnLan = true;

    bool operator==(const RegisterDto &) const = default;
    QString toString() const;
    Json toMap() const;
    QString toJson() const { return json::write(toMap()); }
    static RegisterDto fromMap(const Json &map); // throws DecodeError
    static RegisterDto fromJson(const QString &text);
};

size_t qHash(const RegisterDto &r, size_t seed = 0);

// Pairing request and answer.
struct PairDto {
    RegisterDto info{};
    QString pairId{};

    bool operator==(const PairDto &) const = default;
    QString toString() const;
    Json toMap() const;
    QString toJson() const { return json::write(toMap()); }
    static PairDto fromMap(const Json &map);
    static PairDto fromJson(const QString &text);
};

size_t qHash(const PairDto &p, size_t seed = 0);

// Body of a power request.
struct PowerActionDto {
    QString pairId{};
    PowerAction action = PowerAction::wake;
    qint64 ts = 0; // sending time, ms since the epoch
    bool confirmed = false;
    std::optional<qint64> seconds{};

    bool operator==(const PowerActionDto &) const = default;
    QString toString() const;
    Json toMap() const;
    QString toJson() const { return json::write(toMap()); }
    static PowerActionDto fromMap(const Json &map);
    static PowerActionDto fromJson(const QString &text);
};

size_t qHash(const PowerActionDto &p, size_t seed = 0);

} // namespace vv
