import Qt3D.Core 2.15
import Qt3D.Render 2.15

// A camera frustum drawn as one line strip: a rectangle 0.1·scale in front of the origin and
// its four edges to the origin.
Entity {
    id: root

    property Layer layer
    property color color: "red"
    property real thickness: 1.0
    property vector3d position: Qt.vector3d(0, 0, 0)
    property quaternion orientation: Qt.quaternion(1, 0, 0, 0)
    property size size: Qt.size(640, 400)
    property real scale: 1.0
    property Material material: ShaderMaterial { color: root.color; thickness: root.thickness }
    property Transform transform: Transform { translation: root.position; rotation: root.orientation }

    readonly property var vertices: {
        var s = root.scale;
        var a = [0.12 * s, 0.1 * s, 0.1 * s], b = [-0.12 * s, 0.1 * s, 0.1 * s];
        var c = [-0.12 * s, -0.1 * s, 0.1 * s], d = [0.12 * s, -0.1 * s, 0.1 * s], o = [0, 0, 0];
        return [].concat(a, b, c, d, a, o, b, o, c, o, d);
    }

    components: [frustum, root.material, root.transform].concat(root.layer ? [root.layer] : [])

    GeometryRenderer {
        id: frustum
        primitiveType: GeometryRenderer.LineStrip
        geometry: Geometry {
            attributes: [
                Attribute {
                    name: "vertexPosition"
                    attributeType: Attribute.VertexAttribute
                    vertexBaseType: Attribute.Float
                    vertexSize: 3
                    byteOffset: 0
                    byteStride: 12
                    count: 11
                    buffer: Buffer { data: new Float32Array(root.vertices) }
                }
            ]
        }
    }
}
