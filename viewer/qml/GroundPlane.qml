import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// A square grid of `width` metres in the plane y = 0, resolution.width + 1 lines along x and as
// many along z.
Entity {
    id: root

    property color color: "white"
    property Layer layer
    property Material material: PhongMaterial { ambient: root.color }
    property size resolution: Qt.size(10, 10)
    property real width: 1.0

    NodeInstantiator {
        model: root.resolution.width + 1
        delegate: Line {
            readonly property real z: -root.width / 2 + index * root.width / root.resolution.width
            layer: root.layer
            color: root.color
            p1: Qt.vector3d(-root.width / 2, 0, z)
            p2: Qt.vector3d(root.width / 2, 0, z)
        }
    }
    NodeInstantiator {
        model: root.resolution.width + 1
        delegate: Line {
            readonly property real x: -root.width / 2 + index * root.width / root.resolution.height
            layer: root.layer
            color: root.color
            p1: Qt.vector3d(x, 0, -root.width / 2)
            p2: Qt.vector3d(x, 0, root.width / 2)
        }
    }
}
