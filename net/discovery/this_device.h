#pragma once
// This machine as the list describes a device, rebuilt whenever an input changes.
#include "core/models/device.h"
#include "core/models/states.h"
#include "core/notifier.h"
#include "core/providers.h"

#include <QList>
#include <functional>

namespace vv {

// ip: the first local address or "-"; port and alias of the running server, else -1 and "-".
Device buildThisDevice(const NetworkState &network, const ServerState *server, const QString &fingerprint,
                       const QString &deviceModel);

class ThisDeviceNotifier final : public StateNotifier<Device> {
    Q_OBJECT
public:
    struct Inputs {
        std::function<NetworkState()> network;
        std::function<const ServerState *()> server;
        std::function<QString()> fingerprint;
        QString deviceModel;
    };
    // `sources` announce a change of one of the inputs.
    ThisDeviceNotifier(Inputs inputs, const QList<Notifier *> &sources, QObject *parent = nullptr);

    void recompute();

private:
    Device build() const;
    Inputs inputs_;
};

// Over the network state, the server and the identity of the container; follows the first two.
std::shared_ptr<ThisDeviceNotifier> makeThisDevice(ProviderContainer &container);

inline const Provider<ThisDeviceNotifier> thisDeviceProvider{QStringLiteral("thisDeviceProvider"), makeThisDevice};

} // namespace vv
