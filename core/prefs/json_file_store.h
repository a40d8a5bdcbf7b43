#pragma once
// The preferences store as one JSON file that keeps each value's kind. Every change rewrites the
// whole file through a temporary file renamed over it, so a reader or a crash never meets a
// half-written store. The file is owner-only because it holds the private key.
#include "core/prefs/preferences_store.h"

#include <memory>

namespace vv {

class JsonFilePreferencesStore final : public PreferencesStore {
public:
    // preferences.json under the user's configuration location of this application.
    static QString defaultPath();
    // A missing file is an empty store; an unreadable or malformed one throws PreferencesOpenError.
    static std::unique_ptr<JsonFilePreferencesStore> open(const QString &path);

    const QString &path() const { return path_; }
    const PrefMap &values() const override { return values_; }
    QCoro::Task<void> setValue(QString key, PrefValue value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> update(PrefMap values, QStringList removed) override;
    QCoro::Task<void> clear() override;

    // The file's bytes for a set of values, and back; parse throws PreferencesOpenError.
    static QByteArray serialize(const PrefMap &values);
    static PrefMap parse(const QByteArray &bytes);

private:
    JsonFilePreferencesStore(QString path, PrefMap values) : path_(std::move(path)), values_(std::move(values)) {}
    // Writes next to the file and only then makes it the in-memory copy.
    void store(PrefMap next);

    QString path_;
    PrefMap values_;
};

} // namespace vv
