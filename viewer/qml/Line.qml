import Qt3D.Core 2.15
import Qt3D.Render 2.15

// One line segment from p1 to p2.
Entity {
    id: root

    property Layer layer
    property vector3d position: Qt.vector3d(0, 0, 0)
    property color color: "black"
    property real thickness: 1.0
    property vector3d p1: Qt.vector3d(0, 0, 0)
    property vector3d p2: Qt.vector3d(0, 0, 1)
    property Material material: ShaderMaterial { color: root.color; thickness: root.thickness }
    property Transform transform: Transform { translation: root.position.times(0.5) }

    components: [segment, root.material, root.transform].concat(root.layer ? [root.layer] : [])

    GeometryRenderer {
        id: segment
        primitiveType: GeometryRenderer.Lines
        geometry: Geometry {
            attributes: [
                Attribute {
                    name: "vertexPosition"
                    attributeType: Attribute.VertexAttribute
                    vertexBaseType: Attribute.Float
                    vertexSize: 3
                    byteOffset: 0
                    byteStride: 12
                    count: 2
                    buffer: Buffer {
                        data: new Float32Array([root.p1.x, root.p1.y, root.p1.z, root.p2.x, root.p2.y, root.p2.z])
                    }
                }
            ]
        }
    }
}
