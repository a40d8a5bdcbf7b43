/*
 * Turns JSON text into typed field values and back, and reports whatever cannot be read as a
 * DecodeError. Decoding starts in parseObject, which accepts an object only; Fields then reads its
 * members one at a time. Each reader goes through member, which treats missing and null alike, and
 * then through a shared conversion such as scalarText or integerOf. Optional readers return none
 * for an absent member but mostly still throw for one of the wrong kind; required readers build on
 * them and also reject absence.
 */
#include "core/models/json_codec.h"

#include <cmath>
#include <limits>

namespace vv {

// The message is built once and kept as UTF-8 bytes, because what() returns a pointer that must
// stay valid as long as the exception. An example is "Cannot decode FavoriteDevice, field port:
// value required". The body reads the members, since the parameters have been moved from.
DecodeError::DecodeError(QString type, QString field, QString reason)
    : type_(std::move(type)), field_(std::move(field)), reason_(std::move(reason))
{
    QString text = QStringLiteral("Cannot decode ") + type_;
    if (!field_.isEmpty())
        text += QStringLiteral(", field ") + field_;
    what_ = (text + QStringLiteral(": ") + reason_).toUtf8();
}

namespace json {

Json value(const QStringList &v)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json array = Json::array();
    for (const auto &s : v)
        array.push_back(s.toStdString());
    return array;
}

QString write(const Json &object)
{
    // An indent of -1 gives a single line, and false leaves non-ASCII characters unescaped. The
    // replace handler puts a substitute character for invalid UTF-8 where the default would throw.
    return QString::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json parseObject(const QString &text, const char *type)
{
    const QByteArray utf8 = text.toUtf8();
    // The last argument turns parser exceptions off, so bad text gives a discarded value that is
    // reported below as a DecodeError.
    Json parsed = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        throw DecodeError(QLatin1String(type), QString(), QStringLiteral("not valid JSON"));
    // A list, a number or a bare null is valid JSON too, but has no members to read.
    if (!parsed.is_object())
        throw DecodeError(QLatin1String(type), QString(), QStringLiteral("JSON object expected"));
    return parsed;
}

// Holds a reference to the object and the bare type pointer, not copies, so both must outlive this
// reader.
Fields::Fields(const Json &object, const char *type) : object_(object), type_(type)
{
    if (!object_.is_object())
        throw DecodeError(QLatin1String(type_), QString(), QStringLiteral("JSON object expected"));
}

void Fields::fail(const QString &field, const QString &reason) const
{
    throw DecodeError(QLatin1String(type_), field, reason);
}

void Fields::fail(const char *field, const QString &reason) const { fail(QLatin1String(field), reason); }

const Json *Fields::member(const char *name) const
{
    const auto it = object_.find(name);
    if (it == object_.end() || it->is_null())
        return nullptr;
    // Points into the object being read, so it is valid only while that object lives unchanged.
    return &*it;
}

namespace {

// A scalar as text: strings as they are, numbers in decimal, bools as true/false.
std::optional<QString> scalarText(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return QString::fromStdString(v.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(v.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(v.get<quint64>());
    case Json::value_t::number_float:
        return QString::fromStdString(v.dump());
    // Null, lists and objects have no scalar text. Null gets here as a list element, since member
    // already filters null members.
    default:
        return std::nullopt;
    }
}

// Fractions are cut toward zero; out-of-range values are not integers.
std::optional<qint64> truncated(double d)
{
    if (!std::isfinite(d))
        return std::nullopt;
    const double t = std::trunc(d);
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because the
    // largest qint64 is 2^63 - 1, and converting a double outside the range is undefined.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(t);
}

std::optional<qint64> integerOf(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::number_integer:
        return v.get<qint64>();
    case Json::value_t::number_unsigned: {
        const quint64 u = v.get<quint64>();
        // A larger value would turn negative in the conversion.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case Json::value_t::number_float:
        return truncated(v.get<double>());
    case Json::value_t::string: {
        const QString s = QString::fromStdString(v.get_ref<const std::string &>()).trimmed();
        bool ok = false;
        // Whole numbers are tried first so that long ones keep every digit, which a double could
        // not hold beyond 2^53.
        const qint64 n = s.toLongLong(&ok, 10);
        if (ok)
            return n;
        // Only decimal notation: no hexadecimal, no inf or nan.
        for (QChar c : s)
            if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')
                  || c == QLatin1Char('e') || c == QLatin1Char('E')))
                return std::nullopt;
        // Handles fractions and exponents: "8080.9" gives 8080 and "1e3" gives 1000. Blank text
        // passes the loop above and is refused here through ok. A whole number too long for qint64
        // also arrives here and is then refused by truncated.
        const double d = s.toDouble(&ok);
        return ok ? truncated(d) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> Fields::optText(const char *name) const
{
    const Json *v = member(name);
    if (!v)
        return std::nullopt;
    // Numbers and bools are accepted as text, so 5 reads as "5"; a list or an object throws even
    // though the field is optional.
    auto text = scalarText(*v);
    if (!text)
        fail(name, QStringLiteral("text expected"));
    return text;
}

QString Fields::text(const char *name) const
{
    auto t = optText(name);
    if (!t)
        fail(name, QStringLiteral("value required"));
    // Reached only with a value, because fail does not return.
    return *t;
}

std::optional<qint64> Fields::optInteger(const char *name) const
{
    const Json *v = member(name);
    if (!v)
        return std::nullopt;
    auto n = integerOf(*v);
    if (!n)
        fail(name, QStringLiteral("integer expected"));
    return n;
}

qint64 Fields::integer(const char *name) const
{
    auto n = optInteger(name);
    if (!n)
        fail(name, QStringLiteral("value required"));
    return *n;
}

bool Fields::boolean(const char *name, bool fallback) const
{
    const Json *v = member(name);
    if (!v)
        return fallback;
    if (v->is_boolean())
        return v->get<bool>();
    // Every number other than zero counts as true.
    if (v->is_number())
        return v->get<double>() != 0;
    // Just the exact text "true" counts; "True", "1", a list or an object reads as false and does
    // not throw.
    return scalarText(*v) == QStringLiteral("true");
}

std::optional<QStringList> Fields::optTextList(const char *name) const
{
    const Json *v = member(name);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        fail(name, QStringLiteral("list expected"));
    QStringList out;
    for (const auto &e : *v) {
        auto t = scalarText(e);
        // One null or nested element rejects the whole list; it is not skipped.
        if (!t)
            fail(name, QStringLiteral("list of texts expected"));
        out << *t;
    }
    return out;
}

// The default stands in for absence only: a stored 0 stays 0 and allows no action.
qint64 Fields::mask(const char *name) const { return optInteger(name).value_or(defaultAllowedPowerActions); }

DateTime Fields::dateTime(const char *name) const
{
    const Json *v = member(name);
    if (!v)
        fail(name, QStringLiteral("value required"));
    if (v->is_string()) {
        if (auto dt = DateTime::parseIso(QString::fromStdString(v->get_ref<const std::string &>())))
            return *dt;
        fail(name, QStringLiteral("ISO 8601 date-time expected"));
    }
    if (v->is_number()) {
        // Milliseconds since the epoch, read as a local time.
        constexpr qint64 maxMs = std::numeric_limits<qint64>::max() / 1000;
        // Stays empty when the number is out of range. Limiting whole milliseconds to the qint64
        // maximum divided by 1000 keeps the multiplication below from overflowing.
        std::optional<qint64> micros;
        if (v->is_number_float()) {
            // Fractions of a millisecond survive: 1.5 becomes 1500 microseconds. Rounding comes
            // first because truncation alone could lose a microsecond to floating-point error.
            micros = truncated(std::round(v->get<double>() * 1000.0));
        } else if (const auto ms = integerOf(*v); ms && *ms <= maxMs && *ms >= -maxMs) {
            micros = *ms * 1000;
        }
        if (!micros)
            fail(name, QStringLiteral("date-time out of range"));
        return DateTime::fromMicros(*micros, false);
    }
    fail(name, QStringLiteral("date-time expected"));
}

namespace {
// Shared by the enumerations whose names must match: an unlisted name is an error here, unlike for
// device types. Since fail does not return, no path leaves without a value.
template <typename E, typename Lookup>
E enumValue(const Fields &f, const char *name, const std::optional<QString> &text, Lookup lookup)
{
    if (!text)
        f.fail(name, QStringLiteral("value required"));
    if (auto e = lookup(*text))
        return *e;
    f.fail(name, QStringLiteral("unknown value \"%1\"").arg(*text));
}
} // namespace

PowerAction Fields::powerAction(const char *name) const
{
    return enumValue<PowerAction>(*this, name, optText(name), powerActionFromName);
}

PowerHistoryDirection Fields::direction(const char *name) const
{
    return enumValue<PowerHistoryDirection>(*this, name, optText(name), historyDirectionFromName);
}

PowerHistoryResult Fields::result(const char *name) const
{
    return enumValue<PowerHistoryResult>(*this, name, optText(name), historyResultFromName);
}

std::optional<DeviceType> Fields::optDeviceType(const char *name) const
{
    const auto text = optText(name);
    if (!text)
        return std::nullopt;
    // An unlisted name becomes unknown, so a peer with a new kind of device can still be decoded,
    // while an absent member stays none.
    return deviceTypeFromName(*text).value_or(DeviceType::unknown);
}

DeviceType Fields::deviceType(const char *name) const
{
    auto t = optDeviceType(name);
    if (!t)
        fail(name, QStringLiteral("value required"));
    return *t;
}

} // namespace json
} // namespace vv
