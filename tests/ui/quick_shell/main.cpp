// Runs the Qt Quick tests of the home shell (tst_*.qml beside this file) offscreen, over a
// container of fakes like the controller tests': the shell's pages read their services.
#include "core/settings/persistence_service.h"
#include "net/discovery/network_state.h"
#include "net/power/power_channel.h"
#include "support/fake_home_network.h"
#include "support/fake_native_channel.h"
#include "support/fake_network.h"
#include "support/fake_persistence.h"
#include "support/page_services.h"
#include "ui/navigator.h"
#include "ui/root_view.h"
#include "ui/ui_services.h"

#include <QPointer>
#include <QQmlEngine>
#include <QtQuickTest>
#include <memory>

// Gives each QML engine announced by the test runner a new container and UI services, over fakes
// that are created once and reused. State left in a fake by one test file is therefore still there
// for the next.
class Setup : public QObject {
    Q_OBJECT
public:
    ~Setup() override
    {
        // The pointer is null if no engine was ever announced or if the last one has already taken
        // the services with it. Otherwise they must let go of the container before the members are
        // destroyed.
        if (ui_)
            ui_->detach();
    }

public Q_SLOTS:
    void applicationAvailable() { vv::ui::applyDefaultStyle(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        // Assigning destroys the container of the previous engine, if there was one.
        container_ = std::make_unique<vv::ProviderContainer>();
        // The overrides are all in place before attach() below, so that the UI finds the fakes
        // from the start.
        container_->override(vv::persistenceProvider, persistence_.service);
        container_->override(vv::nativeChannelProvider, std::shared_ptr<vv::NativeChannel>(channel_));
        container_->override(vv::networkPlatformProvider, std::shared_ptr<vv::NetworkPlatform>(network_));
        container_->override(vv::connectivityWatcherProvider, std::shared_ptr<vv::ConnectivityWatcher>(connectivity_));
        container_->override(vv::ui::homeNetworkProvider, std::shared_ptr<vv::ui::HomeNetwork>(home_));
        // Page services and UI services both run on the system clock and Qt's timers, so waits in
        // these tests take real time.
        vv::test::supplyPageServices(*container_, *network_, vv::systemClock(), vv::qtTimers());
        ui_ = &vv::ui::UiServices::install(engine, vv::qtTimers(), vv::systemClock());
        ui_->navigator().setHasView(true);
        // Last, because it hands the finished container to services that have just been installed.
        ui_->attach(*container_);
    }

private:
    // The fakes are declared ahead of the container and so are destroyed after it, as members go
    // in reverse order.
    vv::test::FakePersistence persistence_;
    std::shared_ptr<vv::test::FakeNativeChannel> channel_ = std::make_shared<vv::test::FakeNativeChannel>();
    std::shared_ptr<vv::test::FakeNetworkPlatform> network_ = std::make_shared<vv::test::FakeNetworkPlatform>();
    std::shared_ptr<vv::test::FakeConnectivityWatcher> connectivity_ =
        std::make_shared<vv::test::FakeConnectivityWatcher>();
    std::shared_ptr<vv::test::FakeHomeNetwork> home_ = std::make_shared<vv::test::FakeHomeNetwork>();
    std::unique_ptr<vv::ProviderContainer> container_;
    // The engine owns it; it goes with the engine of each test file.
    QPointer<vv::ui::UiServices> ui_;
};

QUICK_TEST_MAIN_WITH_SETUP(ui_quick_shell, Setup)

#include "main.moc"
