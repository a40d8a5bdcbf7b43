/*
 * Reads the settings and the single-instance token through the container at each call, so a later
 * change shows without rebuilding the object.
 */
#include "net/api/server_settings.h"

#include "core/settings/settings_notifier.h"

namespace vv {

namespace {
class StoredServerSettings final : public ServerSettings {
public:
    explicit StoredServerSettings(ProviderContainer &c) : c_(c) {}
    SettingsState settings() const override { return c_.read(settingsProvider).state(); }
    QString singleInstanceToken() const override { return c_.read(persistenceProvider).getSingleInstanceToken(); }

private:
    // Held by reference, so the container must outlive this object.
    ProviderContainer &c_;
};
} // namespace

std::shared_ptr<ServerSettings> makeStoredServerSettings(ProviderContainer &c)
{
    return std::make_shared<StoredServerSettings>(c);
}

} // namespace vv
