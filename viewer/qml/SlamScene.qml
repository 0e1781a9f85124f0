import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15
import PointCloud 1.0
import PointCloudGeometry 1.0
import Trajectory 1.0

// The SLAM scene: the device's frusta and paths, the ground grid and axes, the map points and
// the detected planes, seen by a main camera behind the device and two small fixed cameras.
Entity {
    id: root

    property int width: 0
    property vector3d position: Qt.vector3d(0, 0, 0)
    property quaternion orientation: Qt.quaternion(0, 0, 0, 1)
    property vector3d viewVector: Qt.vector3d(0, 0, 1)
    property vector3d viewCenter: Qt.vector3d(0, 0, 1)
    property matrix4x4 matrix
    property matrix4x4 cameraMatrixFromSlam
    property matrix4x4 cameraMatrixFromEdge
    property bool displaySlamCamera: false
    property bool displayEdgeCamera: false
    property alias slamPath: slamPathEntity.path
    property Trajectory edgePath: null
    property bool displayMap: true
    property bool freeView: false
    // Whether the two small views are drawn.
    property bool multiView: true
    // For a software rasteriser: the small views draw the device, the paths and the planes but
    // not the map points, which such a rasteriser pays for in each view whatever their size.
    property bool softwareGl: false
    property var planes: []
    property var poses: []
    property PointCloud pointCloud: null
    // The two small views' areas, in fractions of the scene's width and height.
    property rect secondViewRect: Qt.rect(0, 0, 0.2, 0.2)
    property rect thirdViewRect: Qt.rect(0.8, 0, 0.2, 0.2)
    // The camera behind the device and the two fixed ones, in the small views' order.
    readonly property var cameras: [follow.camera, camera2, camera3]
    property alias viewCam: viewCam
    property alias viewCam2: viewCam2
    property alias viewCam3: viewCam3

    readonly property real pathThickness: width > 640 ? 3.0 : 2.0

    function drawSlamPath() { if (slamPath) slamPath.update(); }
    function drawEdgePath() { if (edgePath) edgePath.update(); }

    FollowCamera {
        id: follow
        position: root.position
        matrix: root.matrix
        freeView: root.freeView
    }

    Camera {
        id: camera2
        projectionType: CameraLens.PerspectiveProjection
        fieldOfView: 45
        nearPlane: 0.01
        farPlane: 1000
        position: Qt.vector3d(0, -3, -5)
        viewCenter: Qt.vector3d(0, 0, 0)
        upVector: Qt.vector3d(0, 0, 0)
    }
    Camera {
        id: camera3
        projectionType: CameraLens.PerspectiveProjection
        fieldOfView: 45
        nearPlane: 0.01
        farPlane: 1000
        position: Qt.vector3d(0, 4, 0)
        viewCenter: Qt.vector3d(0, 0, 0)
        upVector: Qt.vector3d(0, 0, 0)
    }

    Layer { id: solidLayerNode }
    Layer { id: pointLayerNode }
    Layer { id: surfelLayerNode }

    components: [
        RenderSettings {
            activeFrameGraph: RenderSurfaceSelector {
                Viewport {
                    normalizedRect: Qt.rect(0, 0, 1, 1)

                    Viewport {
                        normalizedRect: Qt.rect(0, 0, 1, 1)
                        CameraSelector {
                            id: viewCam
                            camera: follow.camera
                            SceneDraw {
                                objectName: "mainViewDraw"
                                clear: true
                                solidLayer: solidLayerNode
                                pointLayer: pointLayerNode
                                surfelLayer: surfelLayerNode
                            }
                        }
                    }
                    Viewport {
                        normalizedRect: root.secondViewRect
                        // A disabled frame-graph node only stops applying itself and its
                        // branch still draws (here over the whole view): a NoDraw stops it.
                        NoDraw {
                            enabled: !root.multiView
                            CameraSelector {
                                id: viewCam2
                                camera: camera2
                                SceneDraw {
                                    objectName: "smallViewDraw2"
                                    clear: false
                                    drawPoints: !root.softwareGl
                                    solidLayer: solidLayerNode
                                    pointLayer: pointLayerNode
                                    surfelLayer: surfelLayerNode
                                }
                            }
                        }
                    }
                    Viewport {
                        normalizedRect: root.thirdViewRect
                        NoDraw {
                            enabled: !root.multiView
                            CameraSelector {
                                id: viewCam3
                                camera: camera3
                                SceneDraw {
                                    objectName: "smallViewDraw3"
                                    clear: false
                                    drawPoints: !root.softwareGl
                                    solidLayer: solidLayerNode
                                    pointLayer: pointLayerNode
                                    surfelLayer: surfelLayerNode
                                }
                            }
                        }
                    }
                }
            }
        },
        InputSettings {}
    ]

    GroundPlane { width: 2; color: "white"; layer: solidLayerNode }
    CoordinateEntity { layer: solidLayerNode }

    CameraEntity {
        id: slamCamera
        enabled: root.displaySlamCamera
        layer: solidLayerNode
        color: "yellow"
        transform: Transform { matrix: root.cameraMatrixFromSlam }
    }
    Path {
        id: slamPathEntity
        enabled: root.displaySlamCamera
        layer: solidLayerNode
        color: slamCamera.color
        thickness: root.pathThickness
    }

    NodeInstantiator {
        model: root.planes
        delegate: PlaneEntity {
            layer: solidLayerNode
            name: modelData.name
            color: modelData.color
            points: modelData.points
        }
    }

    CameraEntity {
        id: edgeCamera
        enabled: root.displayEdgeCamera
        layer: solidLayerNode
        color: "red"
        transform: Transform { matrix: root.cameraMatrixFromEdge }
    }
    Path {
        id: edgePathEntity
        enabled: root.displayEdgeCamera
        layer: solidLayerNode
        color: Qt.lighter(edgeCamera.color)
        thickness: root.pathThickness
        path: root.edgePath
    }

    Entity {
        id: mapPoints
        enabled: root.displayMap
        components: [mapRenderer, mapMaterial, pointLayerNode]
        GeometryRenderer {
            id: mapRenderer
            primitiveType: GeometryRenderer.Points
            geometry: PointCloudGeometry { pointCloud: root.pointCloud }
        }
        ShaderMaterial {
            id: mapMaterial
            shader: "pointcloud"
            points: true
            color: "orange"
        }
    }

    NodeInstantiator {
        model: root.poses
        delegate: CameraEntity {
            layer: solidLayerNode
            color: "orange"
            scale: 0.1
            position: Qt.vector3d(modelData.translation[0], modelData.translation[1], modelData.translation[2])
            orientation: Qt.quaternion(modelData.rotation[3], modelData.rotation[0], modelData.rotation[1], modelData.rotation[2])
        }
    }
}
