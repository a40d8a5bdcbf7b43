#pragma once
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/models/record_support.h"
#include "core/models/register_dto.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vv {

// A peer (or this instance) as seen on the network.
struct Device {
    QString ip{};
    qint64 port = 0;
    QString fingerprint{};
    QString alias{};
    std::optional<QString> deviceModel{};
    DeviceType deviceType = DeviceType::unknown;
    std::optional<QStringList> macAddresses{};
    qint64 allowedPowerActions = defaultAllowedPowerActions; // the peer accepts from us
    bool allowWakeOnLan = true;

    struct Changes {
        std::optional<QString> ip{};
        std::optional<qint64> port{};
        std::optional<QString> fingerprint{};
        std::optional<QString> alias{};
        Nullable<QString> deviceModel{};
        std::optional<DeviceType> deviceType{};
        Nullable<QStringList> macAddresses{};
        Nullable<qint64> allowedPowerActions{}; // none: the default mask
        std::optional<bool> allowWakeOnLan{};
    };
    Device copyWith(const Changes &c) const;

    bool operator==(const Device &) const = default;
    QString toString() const;
};

size_t qHash(const Device &d, size_t seed = 0);

// The device of the peer that sent `dto` from `ip`; an absent or invalid port gives `fallbackPort`.
Device deviceFromRegisterDto(const RegisterDto &dto, const QString &ip, qint64 fallbackPort);

// The device that stands for `favorite` reached at `ip`.
Device deviceFromFavorite(const FavoriteDevice &favorite, const QString &ip);

} // namespace vv
