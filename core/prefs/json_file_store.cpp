#include "core/prefs/json_file_store.h"

#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace vv {

namespace {
using json = nlohmann::json;

constexpr int fileFormat = 1;

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString fromUtf8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

[[noreturn]] void malformed(const QString &what)
{
    throw PreferencesOpenError(QStringLiteral("malformed preferences: %1").arg(what).toStdString());
}

json encode(const PrefValue &value)
{
    json out = json::object();
    out["type"] = utf8(prefKindName(value));
    switch (value.index()) {
    case 0:
        out["value"] = std::get<bool>(value);
        break;
    case 1:
        out["value"] = std::int64_t(std::get<qint64>(value));
        break;
    case 2:
        out["value"] = std::get<double>(value);
        break;
    case 3:
        out["value"] = utf8(std::get<QString>(value));
        break;
    default: {
        json list = json::array();
        for (const QString &s : std::get<QStringList>(value))
            list.push_back(utf8(s));
        out["value"] = std::move(list);
    }
    }
    return out;
}

// `entry` names the entry for a message: `entry "port"`, or its place when the name is not one to
// quote.
PrefValue decode(const QString &entry, const json &value)
{
    if (!value.is_object() || !value.contains("type") || !value.contains("value") || !value["type"].is_string())
        malformed(QStringLiteral("%1 is not a typed value").arg(entry));
    const std::string type = value["type"].get<std::string>();
    const json &v = value["value"];
    if (type == "bool" && v.is_boolean())
        return v.get<bool>();
    if (type == "int" && v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            malformed(QStringLiteral("%1 is out of range").arg(entry));
        return qint64(v.get<std::int64_t>());
    }
    if (type == "double" && v.is_number())
        return v.get<double>();
    if (type == "text" && v.is_string())
        return fromUtf8(v.get<std::string>());
    if (type == "list" && v.is_array()) {
        QStringList list;
        for (const json &item : v) {
            if (!item.is_string())
                malformed(QStringLiteral("%1 holds a non-text element").arg(entry));
            list << fromUtf8(item.get<std::string>());
        }
        return list;
    }
    // The kind as found is not quoted: a damaged file can hold anything there.
    malformed(QStringLiteral("%1 does not hold a value of its stated kind").arg(entry));
}

void checkStorable(const QString &key, const PrefValue &value)
{
    if (const double *d = std::get_if<double>(&value); d && !std::isfinite(*d))
        throw PreferencesWriteError(
            QStringLiteral("\"%1\": a non-finite number cannot be stored").arg(key).toStdString());
}
} // namespace

QString JsonFilePreferencesStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.json");
}

QByteArray JsonFilePreferencesStore::serialize(const PrefMap &values)
{
    json entries = json::object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        entries[utf8(it.key())] = encode(it.value());
    json doc = json::object();
    doc["format"] = fileFormat;
    doc["values"] = std::move(entries);
    const std::string text = doc.dump(1);
    return QByteArray(text.data(), qsizetype(text.size())) + '\n';
}

namespace {
// A name quoted in a message as it stands: short, and nothing in it that could forge a log line.
bool plainName(const std::string &name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.cbegin(), name.cend(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Where a parse stopped, for the message: the preferences entry the parser was in or had just
// read. The parser's own text quotes the bytes it last read, which may be the private key.
class EntryTracker {
public:
    bool operator()(int depth, json::parse_event_t event, const json &parsed)
    {
        using E = json::parse_event_t;
        if (event == E::key && depth == 1) {
            inValues_ = parsed.is_string() && parsed.get_ref<const std::string &>() == "values";
        } else if (inValues_ && event == E::key && depth == 2) {
            // Taken only once a value follows: a damaged file can put any text where a key goes.
            pending_ = parsed.get<std::string>();
            entry_.clear();
            places_[pending_] = ++count_; // a repeated name: the last one counts, as in the document
        } else if (inValues_ && depth == 2 && !pending_.empty()
                   && (event == E::object_start || event == E::array_start || event == E::value)) {
            entry_ = std::move(pending_);
            pending_.clear();
            done_ = event == E::value;
        } else if (inValues_ && depth == 2 && (event == E::object_end || event == E::array_end)) {
            done_ = true;
        } else if (event == E::object_end && depth == 1) {
            inValues_ = false;
            entry_.clear();
        }
        return true;
    }

    QString where() const
    {
        if (!plainName(entry_))
            return {};
        return QStringLiteral(", %1 entry \"%2\"")
            .arg(done_ ? QStringLiteral("after") : QStringLiteral("in"), fromUtf8(entry_));
    }

    // An entry of the parsed document for a message: by its name, or by its place among the
    // entries when the name is not one to quote.
    QString entry(const std::string &name) const
    {
        if (plainName(name))
            return QStringLiteral("entry \"%1\"").arg(fromUtf8(name));
        const auto it = places_.find(name);
        return it == places_.end() ? QStringLiteral("an entry") : QStringLiteral("entry %1").arg(it->second);
    }

private:
    bool inValues_ = false;
    bool done_ = false;
    std::string pending_;
    std::string entry_;
    int count_ = 0;
    std::unordered_map<std::string, int> places_; // each entry's place in the file, from 1
};
} // namespace

PrefMap JsonFilePreferencesStore::parse(const QByteArray &bytes)
{
    json doc;
    EntryTracker tracker;
    try {
        doc = json::parse(bytes.constBegin(), bytes.constEnd(), std::ref(tracker));
    } catch (const json::parse_error &e) {
        malformed(QStringLiteral("not valid JSON at byte %1%2").arg(e.byte).arg(tracker.where()));
    } catch (const json::exception &) {
        malformed(QStringLiteral("not valid JSON%1").arg(tracker.where()));
    }
    if (!doc.is_object() || !doc.contains("format") || !doc.contains("values") || !doc["values"].is_object())
        malformed(QStringLiteral("not a preferences document"));
    if (!doc["format"].is_number_integer() || doc["format"].get<std::int64_t>() != fileFormat)
        malformed(QStringLiteral("unknown format"));
    PrefMap values;
    for (const auto &[k, v] : doc["values"].items())
        values.insert(fromUtf8(k), decode(tracker.entry(k), v));
    return values;
}

std::unique_ptr<JsonFilePreferencesStore> JsonFilePreferencesStore::open(const QString &path)
{
    QFile file(path);
    // Opened first and asked about afterwards: the member exists() can miss a file that is being
    // renamed over at this moment.
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return std::unique_ptr<JsonFilePreferencesStore>(new JsonFilePreferencesStore(path, {}));
        throw PreferencesOpenError(
            QStringLiteral("cannot read preferences %1: %2").arg(path, file.errorString()).toStdString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PreferencesOpenError(
            QStringLiteral("cannot read preferences %1: %2").arg(path, file.errorString()).toStdString());
    try {
        return std::unique_ptr<JsonFilePreferencesStore>(new JsonFilePreferencesStore(path, parse(bytes)));
    } catch (const PreferencesOpenError &e) {
        throw PreferencesOpenError(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(e.what()), path).toStdString());
    }
}

void JsonFilePreferencesStore::store(PrefMap next)
{
    const auto fail = [this](const QString &why) {
        throw PreferencesWriteError(QStringLiteral("cannot write preferences %1: %2").arg(path_, why).toStdString());
    };
    const QByteArray bytes = serialize(next);
    // Owner-only from the first byte (the store holds the private key), and a link at the
    // store's place is replaced, never written through.
    try {
        files::makePrivateFolders(QFileInfo(path_).absolutePath());
        files::replaceFile(path_, bytes);
    } catch (const std::runtime_error &e) {
        fail(QString::fromUtf8(e.what()));
    }
    values_ = std::move(next);
}

QCoro::Task<void> JsonFilePreferencesStore::setValue(QString key, PrefValue value)
{
    checkStorable(key, value);
    PrefMap next = values_;
    next.insert(key, std::move(value));
    store(std::move(next));
    co_return;
}

QCoro::Task<void> JsonFilePreferencesStore::remove(QString key)
{
    PrefMap next = values_;
    next.remove(key);
    store(std::move(next));
    co_return;
}

QCoro::Task<void> JsonFilePreferencesStore::update(PrefMap values, QStringList removed)
{
    PrefMap next = values_;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        checkStorable(it.key(), it.value());
        next.insert(it.key(), it.value());
    }
    for (const QString &key : removed)
        next.remove(key);
    store(std::move(next));
    co_return;
}

QCoro::Task<void> JsonFilePreferencesStore::clear()
{
    store(PrefMap());
    co_return;
}

} // namespace vv
