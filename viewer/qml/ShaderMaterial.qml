import Qt3D.Core 2.15
import Qt3D.Render 2.15

// A material over one of the viewer's shader pairs ("line", "pointcloud", "pointcloudcolor"),
// each in a desktop and an ES variant. Line materials set the line width to `thickness`; point
// materials leave the point size to the vertex shader, which scales "pointSize" (metres) with the
// distance.
Material {
    id: root

    property string shader: "line"
    property bool points: false
    property color color: "black"
    property real thickness: 1.0
    property real pointSize: 0.01

    readonly property var passStates: points ? [pointSizeState] : [lineWidthState]
    property LineWidth lineWidthState: LineWidth { value: root.thickness }
    property PointSize pointSizeState: PointSize { sizeMode: PointSize.Programmable; value: root.pointSize }

    parameters: [
        Parameter { name: "color"; value: root.color },
        Parameter { name: "pointSize"; value: root.pointSize }
    ]

    effect: Effect {
        techniques: [
            Technique {
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGL
                    profile: GraphicsApiFilter.CoreProfile
                    majorVersion: 3
                    minorVersion: 1
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/" + root.shader + ".vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/" + root.shader + ".frag")
                    }
                    renderStates: root.passStates
                }
            },
            Technique {
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGLES
                    profile: GraphicsApiFilter.NoProfile
                    majorVersion: 2
                    minorVersion: 0
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/" + root.shader + "_es.vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/" + root.shader + "_es.frag")
                    }
                    renderStates: root.passStates
                }
            },
            // Desktop contexts without a core profile (the compatibility context most drivers
            // give) match neither technique above; the ES variants compile there too.
            Technique {
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGL
                    profile: GraphicsApiFilter.NoProfile
                    majorVersion: 2
                    minorVersion: 0
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/" + root.shader + "_es.vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/" + root.shader + "_es.frag")
                    }
                    renderStates: root.passStates
                }
            }
        ]
    }
}
