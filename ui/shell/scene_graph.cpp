/*
 * Chooses Qt Quick's software renderer when the environment and the device directory suggest there
 * is no usable GPU. The facts are gathered apart from the decision, so prefersSoftwareSceneGraph()
 * depends on its argument alone.
 */
#include "ui/shell/scene_graph.h"

#include "core/log.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace vv::ui {

namespace {

// As the GL library reads its own switch: "1", "true", "yes" and "y" turn it on.
bool switchedOn(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"y";
}

} // namespace

bool prefersSoftwareSceneGraph(const SceneGraphFacts &facts)
{
    // Any non-empty choice wins, even on a machine without a render node.
    if (!facts.quickBackend.isEmpty() || !facts.rhiBackend.isEmpty())
        return false;
    return !facts.renderNode || switchedOn(facts.alwaysSoftwareGl);
}

SceneGraphFacts currentSceneGraphFacts()
{
    SceneGraphFacts facts;
    facts.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    facts.rhiBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
    facts.alwaysSoftwareGl = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE");
    // Device nodes are not regular files, so QDir::System is needed to list them. A missing
    // directory gives an empty list, which counts as no GPU.
    facts.renderNode =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    return facts;
}

void chooseSceneGraph()
{
    if (!prefersSoftwareSceneGraph(currentSceneGraphFacts()))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    loggers::init().fine(QStringLiteral("No GPU: the software scene graph draws the window"));
}

} // namespace vv::ui
