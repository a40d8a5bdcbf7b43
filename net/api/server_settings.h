#pragma once
// What the network services read of the user's settings.
#include "core/models/states.h"
#include "core/providers.h"
#include "core/settings/persistence_service.h"

#include <QString>

namespace vv {

class ServerSettings {
public:
    virtual ~ServerSettings() = default;
    virtual SettingsState settings() const = 0;
    virtual QString singleInstanceToken() const { return defaultSingleInstanceToken; }
};

// The settings store and the stored single-instance token.
std::shared_ptr<ServerSettings> makeStoredServerSettings(ProviderContainer &c);

inline const Provider<ServerSettings> serverSettingsProvider{QStringLiteral("serverSettingsProvider"),
                                                             makeStoredServerSettings};

} // namespace vv
