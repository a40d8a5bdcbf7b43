#pragma once
// What the network services read of the user's settings.
#include "core/models/states.h"
#include "core/providers.h"

#include <QString>

namespace vv {

class ServerSettings {
public:
    virtual ~ServerSettings() = default;
    virtual SettingsState settings() const = 0;
    // The default token until the setting changes it.
    virtual QString singleInstanceToken() const;
};

// The settings store and the stored single-instance token.
std::shared_ptr<ServerSettings> makeStoredServerSettings(ProviderContainer &c);

inline const Provider<ServerSettings> serverSettingsProvider{QStringLiteral("serverSettingsProvider"),
                                                             makeStoredServerSettings};

} // namespace vv
