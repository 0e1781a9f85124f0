import QtQml 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// A detected plane: its border polygon as a line loop and its inside as a translucent triangle
// fan. `points` is a list of [x, y, z] arrays.
Entity {
    id: root

    property Layer layer
    property var points: []
    property string name
    property color color: "orange"
    property real thickness: 2
    property Transform transform: Transform {}

    function rebuild() {
        var n = root.points.length;
        var data = new Float32Array(3 * n);
        for (var i = 0; i < n; ++i) {
            data[3 * i] = root.points[i][0];
            data[3 * i + 1] = root.points[i][1];
            data[3 * i + 2] = root.points[i][2];
        }
        // One normal for the whole polygon (Newell's method), so that the fill is lit evenly.
        var nx = 0, ny = 0, nz = 0;
        for (var j = 0; j < n; ++j) {
            var a = root.points[j], b = root.points[(j + 1) % n];
            nx += (a[1] - b[1]) * (a[2] + b[2]);
            ny += (a[2] - b[2]) * (a[0] + b[0]);
            nz += (a[0] - b[0]) * (a[1] + b[1]);
        }
        var len = Math.sqrt(nx * nx + ny * ny + nz * nz) || 1;
        var normals = new Float32Array(3 * n);
        for (var k = 0; k < n; ++k) {
            normals[3 * k] = nx / len;
            normals[3 * k + 1] = ny / len;
            normals[3 * k + 2] = nz / len;
        }
        vertexBuffer.data = data;
        normalBuffer.data = normals;
        borderPosition.count = n;
        fillPosition.count = n;
        fillNormal.count = n;
    }

    onPointsChanged: rebuild()
    Component.onCompleted: rebuild()

    Entity {
        components: [border, borderMaterial, root.transform].concat(root.layer ? [root.layer] : [])
        ShaderMaterial { id: borderMaterial; color: root.color; thickness: root.thickness }
        GeometryRenderer {
            id: border
            primitiveType: GeometryRenderer.LineLoop
            geometry: Geometry {
                attributes: [
                    Attribute {
                        id: borderPosition
                        name: "vertexPosition"
                        attributeType: Attribute.VertexAttribute
                        vertexBaseType: Attribute.Float
                        vertexSize: 3
                        byteStride: 12
                        buffer: Buffer { id: vertexBuffer }
                    }
                ]
            }
        }
    }

    Entity {
        components: [fill, fillMaterial, root.transform].concat(root.layer ? [root.layer] : [])
        PhongAlphaMaterial {
            id: fillMaterial
            ambient: root.color
            diffuse: root.color
            specular: root.color
            alpha: 0.5
        }
        GeometryRenderer {
            id: fill
            primitiveType: GeometryRenderer.TriangleFan
            geometry: Geometry {
                attributes: [
                    Attribute {
                        id: fillPosition
                        name: "vertexPosition"
                        attributeType: Attribute.VertexAttribute
                        vertexBaseType: Attribute.Float
                        vertexSize: 3
                        byteStride: 12
                        buffer: vertexBuffer
                    },
                    Attribute {
                        id: fillNormal
                        name: "vertexNormal"
                        attributeType: Attribute.VertexAttribute
                        vertexBaseType: Attribute.Float
                        vertexSize: 3
                        byteStride: 12
                        buffer: Buffer { id: normalBuffer }
                    }
                ]
            }
        }
    }
}
