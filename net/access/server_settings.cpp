/*
 * Answers each settings read from the container at the moment of the call, so a changed setting
 * shows at the next read without rebuilding the object.
 */
#include "net/access/server_settings.h"

#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"

namespace vv {

namespace {
class StoredServerSettings final : public ServerSettings {
public:
    explicit StoredServerSettings(ProviderContainer &c) : c_(c) {}
    SettingsState settings() const override { return c_.read(settingsProvider).state(); }
    QString singleInstanceToken() const override { return c_.read(persistenceProvider).getSingleInstanceToken(); }

private:
    ProviderContainer &c_;
};
} // namespace

// Serves implementations that do not override it; StoredServerSettings returns the persisted token
// instead.
QString ServerSettings::singleInstanceToken() const { return defaultSingleInstanceToken; }

std::shared_ptr<ServerSettings> makeStoredServerSettings(ProviderContainer &c)
{
    return std::make_shared<StoredServerSettings>(c);
}

} // namespace vv
