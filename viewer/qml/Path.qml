import Qt3D.Core 2.15
import Qt3D.Render 2.15

// A line strip through the points of `path` (a list of vector3d), rebuilt when `pathChanged`
// is emitted: appending to the list alone does not redraw it.
Entity {
    id: root

    property Layer layer
    property Material material: ShaderMaterial { color: root.color; thickness: root.thickness }
    property color color: "black"
    property real thickness: 2.0
    property var path: []
    property Transform transform: Transform {}

    function rebuild() {
        var n = root.path.length;
        var data = new Float32Array(3 * n);
        for (var i = 0; i < n; ++i) {
            var p = root.path[i];
            data[3 * i] = p.x;
            data[3 * i + 1] = p.y;
            data[3 * i + 2] = p.z;
        }
        vertexBuffer.data = data;
        positionAttribute.count = n;
    }

    onPathChanged: rebuild()

    components: [strip, root.material, root.transform].concat(root.layer ? [root.layer] : [])

    GeometryRenderer {
        id: strip
        primitiveType: GeometryRenderer.LineStrip
        geometry: Geometry {
            attributes: [
                Attribute {
                    id: positionAttribute
                    name: "vertexPosition"
                    attributeType: Attribute.VertexAttribute
                    vertexBaseType: Attribute.Float
                    vertexSize: 3
                    byteOffset: 0
                    byteStride: 12
                    count: 0
                    buffer: Buffer { id: vertexBuffer }
                }
            ]
        }
    }
}
