import QtQuick 2.12
import QtQuick.Controls 2.12
import ImagePainter 1.0

// The ToF camera's infrared image.
DisplayItem {
    id: root

    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    readonly property var irModel: camera ? camera.tofIr : null

    ImagePainter {
        id: painter
        objectName: "irPainter"
        anchors.fill: parent
        source: root.irModel && root.irModel.image ? root.irModel.image : null
        horizontalFlip: root.horizontalFlip
        verticalFlip: root.verticalFlip
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
        onDoubleClicked: root.doubleClicked()
    }

    Label {
        objectName: "irLabel"
        anchors { left: parent.left; top: parent.top; margins: 5 }
        color: "white"
        visible: !!root.camera && !!root.camera.tof
        text: {
            var image = root.irModel && root.irModel.image ? root.irModel.image : null
            return "[TOF IR]  " + (image ? image.width : 0) + "x" + (image ? image.height : 0) + "@"
                    + Number(root.irModel ? root.irModel.dataFrameRate || 0 : 0).toFixed(0) + "fps"
        }
    }
}
