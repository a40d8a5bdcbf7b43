#pragma once
// Which scene graph draws the window, chosen once before the first window exists.
#include <QString>

namespace vv::ui {

// What the choice rests on.
struct SceneGraphFacts {
    // QT_QUICK_BACKEND and QSG_RHI_BACKEND: a renderer the user chose.
    QString quickBackend;
    QString rhiBackend;
    // LIBGL_ALWAYS_SOFTWARE: OpenGL told to rasterise on the processor.
    QString alwaysSoftwareGl;
    // A GPU's render node (/dev/dri/renderD*) exists.
    bool renderNode = false;
};

// Without a GPU, OpenGL is a software rasteriser that keeps tens of megabytes of code and buffers
// resident and slows the first frame, while Qt Quick's own software renderer draws these pages
// for a fraction of that. A renderer the user chose stands.
bool prefersSoftwareSceneGraph(const SceneGraphFacts &facts);
SceneGraphFacts currentSceneGraphFacts();
// Applies the choice for this process; call before the first Qt Quick window is made.
void chooseSceneGraph();

} // namespace vv::ui
