/*
 * Sets up the settings page's world around a real preferences file. The constructor fills the
 * file, builds the persistence service on it, overrides the providers, wires the network services
 * and attaches the UI, in that order. Tests can then start the server, change settings and compare
 * them with the file.
 */
#include "support/settings_fixture.h"

#include "core/prefs/json_file_store.h"
#include "net/discovery/udp_socket.h"
#include "net/server/server_notifier.h"
#include "app/network_wiring.h"
#include "support/run_task.h"
#include "support/wired_instance.h"
#include "ui/devices/pairing_request_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vv::test {

SettingsFixture::SettingsFixture(PrefMap extra)
{
    if (!extra.contains(prefkey::port))
        extra.insert(prefkey::port, qint64(freeLoopbackPort()));
    const QString path = JsonFilePreferencesStore::defaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    store = std::make_shared<FaultyPreferencesStore>(JsonFilePreferencesStore::open(path));
    const PrefMap initial = instancePrefs(0, QStringLiteral("Office"), extra);
    // Each write is run to its end before the persistence service is built on the store, so the
    // service starts with all these values present.
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        runTask(store->setValue(it.key(), it.value()));
    persistence = std::make_shared<PersistenceService>(store, false);
    f.container.override(persistenceProvider, persistence);
    // The fake sockets are in place before the network services are wired below.
    f.container.override(udpSocketFactoryProvider,
                         std::shared_ptr<UdpSocketFactory>(std::make_shared<FakeUdpSocketFactory>(udp)));
    NetworkWiring wiring;
    wiring.channel = f.channel.get();
    wiring.useSystemDnssd = false;
    wiring.server.bindAddress = QHostAddress::LocalHost;
    wiring.pairingPrompt = std::make_shared<ui::ViewPairingPrompt>(f.ui->navigator());
    wireNetworkServices(f.container, wiring);
    f.attach();
}

// The services are stopped in the destructor's body, while the container and the fake UDP network
// still exist; members are destroyed only afterwards.
SettingsFixture::~SettingsFixture() { runTask(stopNetworkServices(f.container)); }

// Reads the file and not the store, so a value that was never written out does not show up. An
// unreadable file gives an empty map.
PrefMap SettingsFixture::storedOnDisk() const
{
    QFile file(JsonFilePreferencesStore::defaultPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return JsonFilePreferencesStore::parse(file.readAll());
}

bool SettingsFixture::startServer()
{
    return runTask(f.container.read(serverProvider).startFromSettings()).has_value();
}

} // namespace vv::test
