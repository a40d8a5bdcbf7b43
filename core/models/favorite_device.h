#pragma once
#include "core/models/enums.h"
#include "core/models/fingerprint.h"
#include "core/models/json_codec.h"
#include "core/models/record_support.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vv {

// A saved or paired peer; stored as JSON text.
struct FavoriteDevice {
    QString id{};          // this instance's pairing key for the peer
    QString fingerprint{}; // identifies the favourite
    QString ip{};
    qint64 port = 0;
    QString alias{};
    DeviceType deviceType = DeviceType::unknown;
    std::optional<QString> deviceModel{};
    std::optional<QStringList> macAddresses{};
    std::optional<QString> pairId{};                         // the peer's key for this instance; none until paired
    qint64 allowedPowerActions = defaultAllowedPowerActions; // accepted from the peer
    qint64 remoteAllowedPowerActions = defaultAllowedPowerActions; // the peer accepts from us
    bool hideDevice = false;
    std::optional<QString> editedAlias{};

    struct Changes {
        std::optional<QString> id{};
        std::optional<QString> fingerprint{};
        std::optional<QString> ip{};
        std::optional<qint64> port{};
        std::optional<QString> alias{};
        std::optional<DeviceType> deviceType{};
        Nullable<QString> deviceModel{};
        Nullable<QStringList> macAddresses{};
        Nullable<QString> pairId{};
        Nullable<qint64> allowedPowerActions{}; // none: the default mask
        Nullable<qint64> remoteAllowedPowerActions{};
        std::optional<bool> hideDevice{};
        Nullable<QString> editedAlias{};
    };
    FavoriteDevice copyWith(const Changes &c) const;

    // The name shown and sent: the user's own name for the peer, else the one it announces.
    QString displayName() const { return editedAlias.value_or(alias); }

    bool operator==(const FavoriteDevice &) const = default;
    QString toString() const;
    Json toMap() const;
    QString toJson() const { return json::write(toMap()); }
    static FavoriteDevice fromMap(const Json &map); // throws DecodeError
    static FavoriteDevice fromJson(const QString &text);
};

size_t qHash(const FavoriteDevice &f, size_t seed = 0);

// The favourite's MAC addresses without empty texts and repeats, first occurrence kept; at most
// maxMacAddresses of them.
QStringList uniqueMacAddresses(const FavoriteDevice &f);

} // namespace vv
