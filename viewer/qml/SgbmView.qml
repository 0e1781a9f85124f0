import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0
import ImagePainter 1.0

// The on-device stereo depth (SGBM) view: colourised depth or disparity, the depth under the
// pointer and the average in a box.
DisplayItem {
    id: root

    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    // Set by the device page from its "AVG PX" switch.
    property bool sgbmCenterPixelSwitchChecked: false
    readonly property var sgbmModel: camera ? camera.sgbm : null
    property int pickedX: 0
    property int pickedY: 0

    Settings {
        category: "SgbmView"
        property alias horizontalFlip: root.horizontalFlip
        property alias verticalFlip: root.verticalFlip
    }

    ImagePainter {
        id: painter
        objectName: "sgbmPainter"
        anchors.fill: parent
        source: root.sgbmModel && root.sgbmModel.image ? root.sgbmModel.image : null
        horizontalFlip: root.horizontalFlip
        verticalFlip: root.verticalFlip
    }

    MouseArea {
        objectName: "sgbmPointer"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
        onDoubleClicked: root.doubleClicked()
        onPositionChanged: {
            var ratio = painter.imageRation
            var left = painter.topLeftPoint.x, top = painter.topLeftPoint.y
            if (ratio > 0 && mouse.x >= left && mouse.y >= top
                    && mouse.x < left + painter.sourceWidth * ratio && mouse.y < top + painter.sourceHeight * ratio) {
                root.pickedX = Math.floor((mouse.x - left) / ratio)
                root.pickedY = Math.floor((mouse.y - top) / ratio)
            }
            if (root.sgbmModel) {
                root.sgbmModel.setX(root.pickedX)
                root.sgbmModel.setY(root.pickedY)
            }
        }
    }

    DepthAverageBox {
        objectName: "sgbmAverageBox"
        painter: painter
        visible: root.sgbmCenterPixelSwitchChecked
        onBoxMoved: {
            if (!root.sgbmModel) return
            root.sgbmModel.setCenterAvgX(x)
            root.sgbmModel.setCenterAvgY(y)
            root.sgbmModel.setCenterAvgWidth(width)
            root.sgbmModel.setCenterAvgHeight(height)
        }
    }

    Label {
        objectName: "sgbmLabel"
        anchors { left: parent.left; top: parent.top; margins: 5 }
        color: "white"
        text: {
            var image = root.sgbmModel && root.sgbmModel.image ? root.sgbmModel.image : null
            return "[SGBM]  " + (image ? image.width : 0) + "x" + (image ? image.height : 0) + "@"
                    + Number(root.sgbmModel ? root.sgbmModel.frameRate || 0 : 0).toFixed(0) + "fps"
        }
    }

    Label {
        objectName: "sgbmDepthLabel"
        anchors { left: parent.left; bottom: parent.bottom; margins: 5 }
        color: "white"
        visible: root.sgbmModel ? !!root.sgbmModel.pixelShow : false
        text: root.sgbmModel
              ? "x: " + root.pickedX + " ,y: " + root.pickedY + " depth: " + root.sgbmModel.depth
                + (root.sgbmCenterPixelSwitchChecked ? "  avg depth: " + root.sgbmModel.centerAvgPx : "")
              : ""
    }

    Column {
        anchors { right: parent.right; top: parent.top; topMargin: 40; rightMargin: 5 }
        spacing: 4
        StreamFlipButton {
            checked: root.horizontalFlip
            onClicked: root.horizontalFlip = !root.horizontalFlip
        }
        StreamFlipButton {
            vertical: true
            checked: root.verticalFlip
            onClicked: root.verticalFlip = !root.verticalFlip
        }
    }

    // Kept hidden: the device page's drawer offers the same controls. A spin box sends its value
    // only when the user changes it, so the model keeps its own initial values until then.
    Pane {
        visible: false
        anchors.centerIn: parent
        GridLayout {
            columns: 2
            Label { text: qsTr("Dewarp:"); color: "white" }
            Switch { checked: true; onToggled: if (root.sgbmModel) root.sgbmModel.setEnableDewarp(checked) }
            Label { text: qsTr("AVG PX:"); color: "white" }
            Switch { onToggled: if (root.sgbmModel) root.sgbmModel.setEnableCenterAvgPx(checked) }
            Label { text: qsTr("Depth:"); color: "white" }
            Switch { id: depthSwitch; checked: true; onToggled: if (root.sgbmModel) root.sgbmModel.setDepth(checked) }
            Label { text: qsTr("Fillholes:"); color: "white" }
            Switch { id: fillSwitch; checked: true; onToggled: if (root.sgbmModel) root.sgbmModel.setEnableFillHoles(checked) }
            Label { text: qsTr("Show depth:"); color: "white" }
            Switch { onToggled: if (root.sgbmModel) root.sgbmModel.pixelShow = checked }
            Label { text: qsTr("Resolution:"); color: "white" }
            ComboBox { model: ["VGA", "720P"]; onActivated: if (root.sgbmModel) root.sgbmModel.setSgbmResolution(index) }
            Label { text: qsTr("Zoom [%]"); color: "white" }
            SpinBox { from: 100; to: 500; stepSize: 10; value: 100; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setZoomFactor(value / 100) }
            Label { text: qsTr("baseline [mm]"); color: "white" }
            SpinBox { from: 1; to: 120; value: 80; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setBaseline(value / 1000) }
            Label { text: qsTr("FOV [px]"); color: "white" }
            SpinBox { from: 50; to: 300; value: 96; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setFOV(value) }
            Label { text: qsTr("Confidence [px]"); color: "white" }
            SpinBox { from: 0; to: 255; value: 230; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setMaxDisparity(value) }
            Label { text: qsTr("Mode"); color: "white" }
            SpinBox { from: 0; to: 2; value: 0; editable: true }
            Label { text: qsTr("Max Distance[mm]"); color: "white" }
            SpinBox { from: 1001; to: 65535; value: 8000; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setMaxDistance(value) }
            Label { text: qsTr("Min Distance[mm]"); color: "white" }
            SpinBox { from: 1; to: 65535; value: 100; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setMinDistance(value) }
            Label { visible: fillSwitch.checked && depthSwitch.checked; text: qsTr("Hole size"); color: "white" }
            SpinBox { visible: fillSwitch.checked && depthSwitch.checked; from: 0; to: 5; value: 0; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setHoleSize(value) }
            Label { visible: fillSwitch.checked && depthSwitch.checked; text: qsTr("Hole min"); color: "white" }
            SpinBox { visible: fillSwitch.checked && depthSwitch.checked; from: 1; to: 1000; value: 500; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setHoleMin(value) }
            Label { visible: fillSwitch.checked && depthSwitch.checked; text: qsTr("Hole max"); color: "white" }
            SpinBox { visible: fillSwitch.checked && depthSwitch.checked; from: 1001; to: 65535; value: 10000; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setHoleMax(value) }
            Label { visible: root.sgbmCenterPixelSwitchChecked; text: qsTr("AVG PX Width"); color: "white" }
            SpinBox { visible: root.sgbmCenterPixelSwitchChecked; from: 1; to: 100; value: 50; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setCenterAvgWidth(value) }
            Label { visible: root.sgbmCenterPixelSwitchChecked; text: qsTr("AVG PX Height"); color: "white" }
            SpinBox { visible: root.sgbmCenterPixelSwitchChecked; from: 1; to: 100; value: 50; editable: true
                      onValueModified: if (root.sgbmModel) root.sgbmModel.setCenterAvgHeight(value) }
        }
    }
}
