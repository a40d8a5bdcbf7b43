/*
 * Sets up a provider container of fakes with a QML engine, and shows views in real windows on that
 * engine. The constructor overrides the providers and installs the UI services, but leaves
 * attach() to the test so that it can add its own overrides first. showView() wraps a view in a
 * frame with navigator and snack bars and hands back the window that owns it all. loadView() keeps
 * that window in the fixture, and findItem() searches it.
 */
#include "support/ui_fixture.h"

#include "core/settings/persistence_service.h"
#include "net/discovery/network_state.h"
#include "net/power/power_channel.h"
#include "ui/navigator.h"
#include "ui/root_view.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <stdexcept>

namespace vv::test {

UiFixture::UiFixture(PrefMap initial, bool realTime) : persistence(std::move(initial))
{
    // The container gets the fakes through their interfaces while the fixture keeps the concrete
    // pointers, so a test can steer the very objects the services use.
    container.override(persistenceProvider, persistence.service);
    container.override(nativeChannelProvider, std::shared_ptr<NativeChannel>(channel));
    container.override(networkPlatformProvider, std::shared_ptr<NetworkPlatform>(network));
    container.override(connectivityWatcherProvider, std::shared_ptr<ConnectivityWatcher>(connectivity));
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    ui = realTime ? &ui::UiServices::install(engine.get(), qtTimers(), systemClock())
                  : &ui::UiServices::install(engine.get(), timers, clock);
    ui->navigator().setHasView(true);
}

UiFixture::~UiFixture()
{
    // The order matters: the window's items belong to the engine's QML world, and the UI services
    // go with the engine. So the views go first, then the services let go of the container, then
    // the engine is destroyed.
    window_.reset();
    ui->detach();
    engine.reset();
}

void UiFixture::attach() { ui->attach(container); }

ViewWindow showView(QQmlEngine &engine, const QString &file, const QVariantMap &properties, QSize size)
{
    // Comes before any QML is loaded here, because Qt Quick Controls settles its style when it is
    // first imported.
    ui::applyDefaultStyle();
    QQmlComponent frame(&engine);
    frame.setData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls.Material
import Velvane
Item {
    property alias view: holder.item
    property url source
    property var viewProperties
    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true
    // The root view's Material colours, so popups and tab bars look as they will.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    Loader {
        id: holder
        objectName: "viewHolder"
        anchors.fill: parent
        // Hidden below an open route, shown through its scrim by a still image.
        visible: !cover.hideTarget
        Component.onCompleted: setSource(parent.source, parent.viewProperties)
    }
    CoverImage {
        id: cover
        anchors.fill: holder
        target: holder
        covered: navigator.covering
        opaqueCover: navigator.coveringOpaque
    }
    NavigatorView { id: navigator; anchors.fill: parent }
    SnackBarHost { anchors.fill: parent }
}
)"),
                  QUrl(QStringLiteral("qrc:/VelvaneTest/Frame.qml")));
    // Passed as initial properties so that both are set before the Loader's Component.onCompleted
    // reads them.
    QVariantMap initial{{QStringLiteral("source"), ui::Navigator::kitUrl(file)},
                        {QStringLiteral("viewProperties"), properties}};
    QObject *made = frame.createWithInitialProperties(initial);
    auto *root = qobject_cast<QQuickItem *>(made);
    if (!root) {
        // The created object belongs to the caller. If it exists but is no item, it has to be
        // deleted here; deleting null does nothing.
        delete made;
        throw std::runtime_error((QStringLiteral("the view frame did not load: ") + frame.errorString()).toStdString());
    }
    ViewWindow shown{std::make_unique<QQuickWindow>(), nullptr};
    QQuickWindow *window = shown.window.get();
    window->resize(size);
    // Two different parents are needed: the parent item puts the frame into the scene, and the
    // QObject parent makes the window delete it.
    root->setParentItem(window->contentItem());
    root->setParent(window);
    root->setSize(QSizeF(size));
    // The content item doesn't resize its children, so the frame follows by hand. A window going
    // from 1000 to 600 wide sets the root to 600, and the anchors inside do the rest.
    QObject::connect(window, &QQuickWindow::widthChanged, root, [root](int w) { root->setWidth(w); });
    QObject::connect(window, &QQuickWindow::heightChanged, root, [root](int h) { root->setHeight(h); });
    window->show();
    // The alias gives the Loader's item, which is null when the view's own file failed although
    // the frame loaded. On the throw, the window's unique_ptr takes the frame down with it.
    shown.view = root->property("view").value<QQuickItem *>();
    if (!shown.view)
        throw std::runtime_error((QStringLiteral("the view did not load: ") + file).toStdString());
    return shown;
}

QQuickItem *UiFixture::loadView(const QString &file, const QVariantMap &properties, QSize size)
{
    // The old view is gone before the new one is created, so the two never share the services. If
    // showView() throws, window() is null.
    window_.reset();
    ViewWindow shown = showView(*engine, file, properties, size);
    window_ = std::move(shown.window);
    return shown.view;
}

QQuickItem *findItemIn(QQuickItem *item, const QString &objectName)
{
    // Depth first, the item itself before its children: with repeated names, the first in
    // childItems() order wins.
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItemIn(child, objectName))
            return found;
    return nullptr;
}

QQuickItem *UiFixture::findItem(const QString &objectName) const
{
    return window_ ? findItemIn(window_->contentItem(), objectName) : nullptr;
}

} // namespace vv::test
