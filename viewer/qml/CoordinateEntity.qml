import Qt3D.Core 2.15
import Qt3D.Render 2.15

// The world axes: x red, y green, z blue, one metre each.
Entity {
    id: root

    property Layer layer

    Line { layer: root.layer; color: "red"; thickness: 2.0; p2: Qt.vector3d(1, 0, 0) }
    Line { layer: root.layer; color: "green"; thickness: 2.0; p2: Qt.vector3d(0, 1, 0) }
    Line { layer: root.layer; color: "blue"; thickness: 2.0; p2: Qt.vector3d(0, 0, 1) }
}
