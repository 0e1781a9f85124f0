import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15
import PointCloudColor 1.0
import PointCloudColorGeometry 1.0

// The ToF point cloud in colour with the ground grid, the axes and the device's frustum, seen by
// the SLAM scene's main camera.
Entity {
    id: root

    property vector3d position: Qt.vector3d(0, 0, 0)
    property quaternion orientation: Qt.quaternion(0, 0, 0, 1)
    property vector3d viewVector: Qt.vector3d(0, 0, 1)
    property vector3d viewCenter: Qt.vector3d(0, 0, 1)
    property matrix4x4 matrix
    property bool freeView: false
    property PointCloudColor pointCloud: null

    FollowCamera {
        id: follow
        position: root.position
        matrix: root.matrix
        freeView: root.freeView
    }

    Layer { id: solidLayerNode }
    Layer { id: pointLayerNode }
    Layer { id: surfelLayerNode }

    components: [
        RenderSettings {
            activeFrameGraph: RenderSurfaceSelector {
                Viewport {
                    normalizedRect: Qt.rect(0, 0, 1, 1)
                    CameraSelector {
                        camera: follow.camera
                        SceneDraw {
                            clear: true
                            drawRest: false
                            solidLayer: solidLayerNode
                            pointLayer: pointLayerNode
                            surfelLayer: surfelLayerNode
                        }
                    }
                }
            }
        },
        InputSettings {}
    ]

    Entity {
        components: [cloudRenderer, cloudMaterial, pointLayerNode]
        GeometryRenderer {
            id: cloudRenderer
            primitiveType: GeometryRenderer.Points
            geometry: PointCloudColorGeometry { pointCloud: root.pointCloud }
        }
        ShaderMaterial {
            id: cloudMaterial
            shader: "pointcloudcolor"
            points: true
        }
    }

    GroundPlane { width: 2; color: "white"; layer: solidLayerNode }
    CoordinateEntity { layer: solidLayerNode }
    CameraEntity {
        layer: solidLayerNode
        color: "orange"
        transform: Transform { matrix: root.matrix }
    }
}
