/*
 * Declares a plain aggregate that compares by value, hashes and converts to and from JSON. The
 * .cpp file builds it with designated initializers, so it must stay free of constructors.
 */
#pragma once
#include "core/models/record_support.h"
#include "core/datetime.h"
#include "core/models/enums.h"
#include "core/models/json_codec.h"

#include <QString>
#include <optional>

namespace vv {

// One power history record; stored as JSON text.
struct PowerHistoryEntry {
    QString id{}; // 32 hexadecimal digits
    PowerAction action = PowerAction::wake;
    PowerHistoryDirection direction = PowerHistoryDirection::local;
    PowerHistoryResult result = PowerHistoryResult::performed;
    DateTime timestamp{}; // UTC
    // No value is distinct from an empty string or 0 in operator==.
    std::optional<QString> fingerprint{};
    std::optional<QString> alias{};
    std::optional<DeviceType> deviceType{};
    std::optional<QString> ip{};
    std::optional<qint64> seconds{};
    std::optional<qint64> statusCode{};
    std::optional<QString> reason{};

    // Compares id and timestamp too, so two records of the same action are normally unequal.
    bool operator==(const PowerHistoryEntry &) const = default;
    QString toString() const;
    Json toMap() const;
    QString toJson() const { return json::write(toMap()); }
    static PowerHistoryEntry fromMap(const Json &map); // throws DecodeError
    static PowerHistoryEntry fromJson(const QString &text);
};

size_t qHash(const PowerHistoryEntry &e, size_t seed = 0);

} // namespace vv
