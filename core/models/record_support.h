#pragma once
// Shared plumbing of the value records: copyWith changes, field-wise hashing, the text form.
#include "core/datetime.h"
#include "core/models/ordered_collections.h"

#include <QDebug>
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

namespace vv {

// copyWith changes. A field left out of a Changes struct keeps its value. For a field that accepts
// none, `Nullable<T>` tells "set to none" (`vv::none`) apart from "leave alone" (not given):
//     fav.copyWith({.alias = QStringLiteral("Desk"), .editedAlias = vv::none});
// Beware: `= std::nullopt` on a Nullable means "leave alone", like not naming the field.
template <typename T> using Nullable = std::optional<std::optional<T>>;

struct None {
    template <typename T> operator std::optional<std::optional<T>>() const
    {
        return std::optional<std::optional<T>>(std::in_place);
    }
    // Handles (shared pointers) use the null pointer as none.
    template <typename T> operator std::optional<std::shared_ptr<T>>() const
    {
        return std::optional<std::shared_ptr<T>>(std::in_place);
    }
};
inline constexpr None none;

namespace record {

template <typename T> void apply(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

template <typename T> void apply(std::optional<T> &field, const Nullable<T> &change)
{
    if (change)
        field = *change;
}

// Mask fields: none means the default mask.
inline void applyMask(qint64 &field, const Nullable<qint64> &change, qint64 defaultMask)
{
    if (change)
        field = change->value_or(defaultMask);
}

// ---- hashing: every field in table order; none contributes a fixed constant ----

inline constexpr size_t noneHash = 0x9e3779b97f4a7c15ull;

template <typename T> size_t fieldHash(const T &v, size_t seed);

template <typename T> size_t fieldHash(const std::optional<T> &v, size_t seed)
{
    return v ? fieldHash(*v, seed) : (noneHash ^ seed);
}

template <typename T> size_t fieldHash(const std::shared_ptr<T> &v, size_t seed)
{
    return v ? ::qHash(static_cast<const void *>(v.get()), seed) : (noneHash ^ seed);
}

template <typename T> size_t fieldHash(const T &v, size_t seed)
{
    if constexpr (std::is_enum_v<T>)
        return ::qHash(int(v), seed);
    else {
        using ::qHash;
        return qHash(v, seed);
    }
}

template <typename... Fields> size_t hashFields(size_t seed, const Fields &...fields)
{
    QtPrivate::QHashCombine combine;
    ((seed = combine(seed, fieldHash(fields, 0))), ...);
    return seed;
}

// ---- text form: Type(field: value, field: value) ----

inline QString textOf(const QString &v) { return v; }
inline QString textOf(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString textOf(qint64 v) { return QString::number(v); }
inline QString textOf(int v) { return QString::number(v); }
inline QString textOf(const DateTime &v) { return v.toString(); }
// 32-bit ARGB colour.
struct Argb {
    quint32 value;
};
inline QString textOf(Argb c) { return QStringLiteral("Color(0x%1)").arg(c.value, 8, 16, QLatin1Char('0')); }

// Declared first so each can print the others' element types.
template <typename T> QString textOf(const T &v);
template <typename T> QString textOf(const std::optional<T> &v);
template <typename T> QString textOf(const QList<T> &list);
template <typename T> QString textOf(const OrderedSet<T> &set);
template <typename K, typename V> QString textOf(const OrderedMap<K, V> &map);

template <typename T> QString textOf(const std::optional<T> &v) { return v ? textOf(*v) : QStringLiteral("null"); }

template <typename T> QString textOf(const QList<T> &list)
{
    QStringList parts;
    for (const auto &e : list)
        parts << textOf(e);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

template <typename T> QString textOf(const OrderedSet<T> &set)
{
    QStringList parts;
    for (const auto &e : set)
        parts << textOf(e);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

template <typename K, typename V> QString textOf(const OrderedMap<K, V> &map)
{
    QStringList parts;
    for (const auto &[k, v] : map)
        parts << textOf(k) + QStringLiteral(": ") + textOf(v);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Enumerations print through their textForm (PowerAction.keepAwake), records through toString().
template <typename T> QString textOf(const T &v)
{
    if constexpr (std::is_enum_v<T>)
        return textForm(v);
    else
        return v.toString();
}

class TextForm {
public:
    explicit TextForm(const char *type) : text_(QLatin1String(type) + QLatin1Char('(')) {}

    template <typename T> TextForm &field(const char *name, const T &value)
    {
        if (!first_)
            text_ += QStringLiteral(", ");
        first_ = false;
        text_ += QLatin1String(name) + QStringLiteral(": ") + textOf(value);
        return *this;
    }
    QString done() const { return text_ + QLatin1Char(')'); }

private:
    QString text_;
    bool first_ = true;
};

} // namespace record

// Records stream into QDebug (and so into QCOMPARE failure messages) by their text form. QVariant
// has a toString() too, and its own operator<<.
template <typename R>
requires(!std::same_as<R, QVariant>) && requires(const R &r)
{
    {
        r.toString()
        } -> std::same_as<QString>;
}
QDebug operator<<(QDebug d, const R &r)
{
    QDebugStateSaver saver(d);
    d.noquote() << r.toString();
    return d;
}

} // namespace vv
