import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Trajectory 1.0
import TrajectoryGeometry 1.0

// A line strip through the positions of `path` (a Trajectory); what was appended is drawn when
// the trajectory emits `update`.
Entity {
    id: root

    property Layer layer
    property Material material: ShaderMaterial { color: root.color; thickness: root.thickness }
    property color color: "black"
    property real thickness: 2.0
    property Trajectory path: null
    property Transform transform: Transform {}

    components: [strip, root.material, root.transform].concat(root.layer ? [root.layer] : [])

    GeometryRenderer {
        id: strip
        primitiveType: GeometryRenderer.LineStrip
        geometry: TrajectoryGeometry { trajectory: root.path }
    }
}
