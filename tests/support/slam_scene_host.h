// The QML that hosts the viewer's SlamScene in a 640 × 400 item for tests and benchmarks: a
// Scene3D (objectName "scene3d") around the scene, which the root's `scene` property exposes with
// the host frustum shown. Load it with a base URL under "qrc:/" so that the scene's components
// resolve.
#pragma once

namespace viewer::test {

inline constexpr const char* kSlamSceneHost = R"(
import QtQuick 2.15
import QtQuick.Scene3D 2.15
Item {
    width: 640; height: 400
    property alias scene: scene
    Scene3D {
        objectName: "scene3d"
        anchors.fill: parent
        aspects: ["input", "logic"]
        SlamScene { id: scene; width: 640; displaySlamCamera: true }
    }
}
)";

}  // namespace viewer::test
