#pragma once
// Reading and writing the JSON form of the records. Writing keeps keys in field order and writes
// none as null; reading is lenient with scalars in the few ways peers of other versions need.
#include "core/datetime.h"
#include "core/models/enums.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

namespace vv {

using Json = nlohmann::ordered_json;

// A record could not be decoded; names the record type and the field (empty for the whole text).
class DecodeError : public std::exception {
public:
    DecodeError(QString type, QString field, QString reason);
    const QString &type() const { return type_; }
    const QString &field() const { return field_; }
    const QString &reason() const { return reason_; }
    QString message() const { return QString::fromUtf8(what_); }
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString type_, field_, reason_;
    QByteArray what_;
};

namespace json {

// ---- writing ----
inline Json value(const QString &v) { return v.toStdString(); }
inline Json value(qint64 v) { return v; }
inline Json value(bool v) { return v; }
Json value(const QStringList &v);
inline Json value(const DateTime &v) { return v.toIsoUtc().toStdString(); }
inline Json value(PowerAction v) { return valueName(v).toStdString(); }
inline Json value(DeviceType v) { return valueName(v).toStdString(); }
inline Json value(PowerHistoryDirection v) { return valueName(v).toStdString(); }
inline Json value(PowerHistoryResult v) { return valueName(v).toStdString(); }
template <typename T> Json value(const std::optional<T> &v) { return v ? value(*v) : Json(nullptr); }

// Compact, non-ASCII raw; cannot fail (text from QString is valid UTF-16, broken parts are replaced).
QString write(const Json &object);

// Parses text that must hold a JSON object; a DecodeError of `type` otherwise.
Json parseObject(const QString &text, const char *type);

// ---- reading ----
// Reads the members of one JSON object for record `type`. Each reader looks the member up by
// name; a missing member and null are both "no value". Required readers throw DecodeError.
class Fields {
public:
    Fields(const Json &object, const char *type);

    QString text(const char *name) const;
    std::optional<QString> optText(const char *name) const;
    qint64 integer(const char *name) const;
    std::optional<qint64> optInteger(const char *name) const;
    bool boolean(const char *name, bool fallback) const;
    std::optional<QStringList> optTextList(const char *name) const;
    qint64 mask(const char *name) const; // no value: the default mask
    DateTime dateTime(const char *name) const;

    PowerAction powerAction(const char *name) const;
    PowerHistoryDirection direction(const char *name) const;
    PowerHistoryResult result(const char *name) const;
    DeviceType deviceType(const char *name) const;                   // unmatched name: unknown
    std::optional<DeviceType> optDeviceType(const char *name) const; // unmatched name: unknown

    // A nested record: `decode` runs on the member's object; its errors are reported under
    // this record and field.
    template <typename R, typename Decode> R record(const char *name, Decode decode) const
    {
        const Json *v = member(name);
        if (!v)
            fail(name, QStringLiteral("value required"));
        if (!v->is_object())
            fail(name, QStringLiteral("object expected"));
        try {
            return decode(*v);
        } catch (const DecodeError &e) {
            fail(QLatin1String(name) + QLatin1Char('.') + e.field(), e.type() + QStringLiteral(": ") + e.reason());
        }
    }

    [[noreturn]] void fail(const QString &field, const QString &reason) const;
    [[noreturn]] void fail(const char *field, const QString &reason) const;

private:
    const Json *member(const char *name) const; // nullptr for missing or null
    const Json &object_;
    const char *type_;
};

} // namespace json
} // namespace vv
