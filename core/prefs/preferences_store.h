#pragma once
// The key-value store that holds all persistent state: booleans, integers, doubles, texts and
// text lists. Reads come from an in-memory copy; a write is visible to reads only once it is
// stored, and a failed write leaves the copy as it was and reaches the caller.
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <variant>

namespace vv {

using PrefValue = std::variant<bool, qint64, double, QString, QStringList>;
using PrefMap = QMap<QString, PrefValue>;

// The store's file could not be read or holds something that is not a store.
class PreferencesOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write, removal or clear was not stored.
class PreferencesWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual const PrefMap &values() const = 0;
    bool contains(const QString &key) const { return values().contains(key); }
    QStringList keys() const { return values().keys(); }
    std::optional<PrefValue> value(const QString &key) const;

    // A key holding a value of another kind reads as absent.
    std::optional<bool> getBool(const QString &key) const { return get<bool>(key); }
    std::optional<qint64> getInt(const QString &key) const { return get<qint64>(key); }
    std::optional<double> getDouble(const QString &key) const { return get<double>(key); }
    std::optional<QString> getString(const QString &key) const { return get<QString>(key); }
    std::optional<QStringList> getStringList(const QString &key) const { return get<QStringList>(key); }

    // Each completes once the change is stored; throws PreferencesWriteError otherwise.
    QCoro::Task<void> setBool(QString key, bool v) { return setValue(std::move(key), PrefValue(v)); }
    QCoro::Task<void> setInt(QString key, qint64 v) { return setValue(std::move(key), PrefValue(v)); }
    QCoro::Task<void> setDouble(QString key, double v) { return setValue(std::move(key), PrefValue(v)); }
    QCoro::Task<void> setString(QString key, QString v) { return setValue(std::move(key), PrefValue(std::move(v))); }
    QCoro::Task<void> setStringList(QString key, QStringList v)
    {
        return setValue(std::move(key), PrefValue(std::move(v)));
    }
    virtual QCoro::Task<void> setValue(QString key, PrefValue value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Stores every value and removes every key of `removed` as one change: all of it is stored,
    // or none of it.
    virtual QCoro::Task<void> update(PrefMap values, QStringList removed) = 0;
    // Removes every key.
    virtual QCoro::Task<void> clear() = 0;

private:
    template <typename T> std::optional<T> get(const QString &key) const
    {
        const auto it = values().constFind(key);
        if (it == values().constEnd())
            return std::nullopt;
        if (const T *v = std::get_if<T>(&*it))
            return *v;
        return std::nullopt;
    }
};

// Text of a stored value's kind, for messages.
QString prefKindName(const PrefValue &value);

} // namespace vv
