import QtQml 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// The main camera of the 3-D scenes: one metre behind the device along its own -z axis
// (`matrix` applied to (0, 0, -1)), looking at `position`. In free view it keeps the values it
// has and the orbit controller moves it; leaving free view restores the bindings.
Entity {
    id: root

    property vector3d position: Qt.vector3d(0, 0, 0)
    property matrix4x4 matrix
    property bool freeView: false
    readonly property Camera camera: lens

    Camera {
        id: lens
        projectionType: CameraLens.PerspectiveProjection
        fieldOfView: 45
        nearPlane: 0.01
        farPlane: 1000
        upVector: Qt.vector3d(0, -1, 0)
    }
    Binding {
        target: lens; property: "viewCenter"; value: root.position
        when: !root.freeView; restoreMode: Binding.RestoreNone
    }
    Binding {
        target: lens; property: "position"; value: tools.mapVector(root.matrix, Qt.vector3d(0, 0, -1))
        when: !root.freeView; restoreMode: Binding.RestoreNone
    }
    Binding {
        target: lens; property: "upVector"; value: Qt.vector3d(0, -1, 0)
        when: !root.freeView; restoreMode: Binding.RestoreNone
    }
    OrbitCameraController {
        camera: root.freeView ? lens : null
        linearSpeed: 0.5
        lookSpeed: 90
    }
}
