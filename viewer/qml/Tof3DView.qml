import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Scene3D 2.15
import Qt.labs.settings 1.1
import Tof3dData 1.0

// The ToF point cloud in 3-D, placed by the host SLAM ("Mixed") or the SLAM on the device
// ("Edge").
DisplayItem {
    id: root

    property var camera: null
    readonly property var shown: camera ? (sourceSwitch.checked ? camera.slam : camera.edge) : null
    readonly property var tof3d: camera ? camera.tof3d : null

    Settings {
        category: "Tof3DView"
        property alias freeView: freeViewBox.checked
        property alias slamSource: sourceSwitch.checked
    }

    // The scene exists only while the view is switched on and has a size: a hidden view of the
    // device page is 0 by 0, which no framebuffer can take.
    Loader {
        anchors.fill: parent
        active: root.active && root.visible && root.width > 0 && root.height > 0
        sourceComponent: Component {
        Scene3D {
            id: scene3d
            objectName: "tof3dScene3d"
            aspects: ["input", "logic"]
            focus: freeViewBox.checked

            Tof3DScene {
                position: root.shown ? root.shown.position.vector : Qt.vector3d(0, 0, 0)
                orientation: root.shown ? root.shown.orientation.quaternion : Qt.quaternion(0, 0, 0, 1)
                matrix: root.shown ? root.shown.matrix : Qt.matrix4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1)
                viewVector: root.shown ? root.shown.orientation.viewVector : Qt.vector3d(0, 0, 1)
                viewCenter: root.shown ? root.shown.orientation.viewCenter(root.shown.position.vector, root.shown.orientation.viewVector)
                                       : Qt.vector3d(0, 0, 1)
                pointCloud: root.tof3d ? root.tof3d.pointCloud : null
                freeView: freeViewBox.checked
            }
        }
        }
    }

    Label {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 5
        color: "white"
        text: "@" + (root.camera && root.camera.tof ? root.camera.tof.dataFrameRate.toFixed(0) : "0") + "fps"
    }

    Column {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 5
        spacing: 4

        Row {
            spacing: 4
            Label { color: "white"; text: qsTr("Edge"); anchors.verticalCenter: parent.verticalCenter }
            Switch {
                id: sourceSwitch
                objectName: "tof3dSource"
                checked: true
                onCheckedChanged: {
                    if (root.tof3d)
                        root.tof3d.source = checked ? Tof3dData.SLAM : Tof3dData.EDGE;
                }
            }
            Label { color: "white"; text: qsTr("Mixed"); anchors.verticalCenter: parent.verticalCenter }
        }
        CheckBox {
            objectName: "useRgb"
            text: qsTr("Use RGB")
            enabled: root.tof3d ? root.tof3d.rgbAvailable : false
            checked: root.tof3d ? root.tof3d.rgbAvailable : false
            onCheckedChanged: {
                if (root.tof3d)
                    root.tof3d.colorize = checked;
            }
        }
        CheckBox { id: freeViewBox; objectName: "freeView"; text: qsTr("Free view") }
    }
}
