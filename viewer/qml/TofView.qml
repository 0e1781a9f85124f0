import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0
import ImagePainter 1.0
import ObjectsData 1.0

// The ToF depth view: colourised depth, the depth under the pointer and the average in a box.
DisplayItem {
    id: root

    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    // Set by the device page from its "AVG PX" switch.
    property bool tofCenterPixelSwitchChecked: false
    property alias tofPainter: painter
    readonly property var tofModel: camera ? camera.tof : null
    property int pickedX: 0
    property int pickedY: 0

    // The distance range of the sliders (stored values included) reaches a newly bound model.
    onTofModelChanged: {
        if (!tofModel) return
        tofModel.maxDistance = maxSlider.value
        tofModel.minDistance = minSlider.value
    }

    Settings {
        category: "TofView"
        property alias horizontalFlip: root.horizontalFlip
        property alias verticalFlip: root.verticalFlip
        property alias colorize: colorizeBox.checked
        property alias maxDistance: maxSlider.value
        property alias minDistance: minSlider.value
        property alias framerate: framerateSlider.value
    }

    ImagePainter {
        id: painter
        objectName: "tofPainter"
        anchors.fill: parent
        source: root.tofModel && root.tofModel.image ? root.tofModel.image : null
        horizontalFlip: root.horizontalFlip
        verticalFlip: root.verticalFlip
        tofData: root.tofModel ? root.tofModel : null
        maxDistance: maxSlider.value
        minDistance: minSlider.value
        colorize: colorizeBox.checked
        objects: root.camera && root.camera.objects && root.camera.objects.source === ObjectsData.TOF
                 ? root.camera.objects.objects || [] : []
    }

    MouseArea {
        id: pointer
        objectName: "tofPointer"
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
            if (root.tofModel) {
                root.tofModel.setX(root.pickedX)
                root.tofModel.setY(root.pickedY)
            }
        }
    }

    DepthAverageBox {
        objectName: "tofAverageBox"
        painter: painter
        visible: root.tofCenterPixelSwitchChecked
        onBoxMoved: {
            if (!root.tofModel) return
            root.tofModel.setCenterAvgX(x)
            root.tofModel.setCenterAvgY(y)
            root.tofModel.setCenterAvgWidth(width)
            root.tofModel.setCenterAvgHeight(height)
        }
    }

    Label {
        objectName: "tofLabel"
        anchors { left: parent.left; top: parent.top; margins: 5 }
        color: "white"
        text: {
            var image = root.tofModel && root.tofModel.image ? root.tofModel.image : null
            return "[TOF]  " + (image ? image.width : 0) + "x" + (image ? image.height : 0) + "@"
                    + Number(root.tofModel ? root.tofModel.dataFrameRate || 0 : 0).toFixed(0) + "fps"
        }
    }

    Label {
        objectName: "tofDepthLabel"
        anchors { left: parent.left; bottom: parent.bottom; margins: 5 }
        color: "white"
        visible: root.tofModel ? !!root.tofModel.pixelShow : false
        text: root.tofModel
              ? "x: " + root.pickedX + " ,y: " + root.pickedY + " depth: " + root.tofModel.depth + "mm"
                + (root.tofCenterPixelSwitchChecked ? "  avg depth: " + root.tofModel.centerAvgPx + "mm" : " ")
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
        ToolButton {
            // The settings are offered by the device page's drawer.
            visible: false
            text: "\u2699"
            onClicked: settingsPage.visible = !settingsPage.visible
        }
    }

    // Kept hidden: the device page's drawer offers the same controls. Their stored values are
    // applied when the view is created.
    Pane {
        id: settingsPage
        visible: false
        anchors.centerIn: parent
        ColumnLayout {
            CheckBox {
                id: colorizeBox
                text: qsTr("Colorize")
                checked: true
            }
            Label { text: qsTr("Maximal distance:") + " " + maxSlider.value.toFixed(1) + "m"; color: "white" }
            Slider {
                id: maxSlider
                from: 0.1; to: 7.5; value: 1.0
                onValueChanged: if (root.tofModel) root.tofModel.maxDistance = value
            }
            Label { text: qsTr("Minimum distance:") + " " + minSlider.value.toFixed(1) + "m"; color: "white" }
            Slider {
                id: minSlider
                from: 0.1; to: 7.5; value: 0.1
                onValueChanged: if (root.tofModel) root.tofModel.minDistance = value
            }
            Label { text: qsTr("Framerate:"); color: "white" }
            Slider {
                id: framerateSlider
                from: 5; to: 30; stepSize: 5; value: 15
                onValueChanged: framerateTimer.restart()
            }
            Timer {
                id: framerateTimer
                interval: 500
                onTriggered: if (root.tofModel) root.tofModel.framerate = framerateSlider.value
            }
            ComboBox {
                visible: false
                model: ["IQMIX_DF", "IQMIX_SF", "LABELIZE_DF", "LABELIZE_SF", "M2MIX_DF", "M2MIX_SF"]
                currentIndex: 1
                onActivated: if (root.tofModel) root.tofModel.setLibWorkMode(index)
            }
            ComboBox {
                visible: false
                model: ["Short", "Middle", "Long"]
                currentIndex: 1
                onActivated: if (root.tofModel) root.tofModel.setDistanceMode(index)
            }
            Label { text: qsTr("Frequency"); color: "white" }
            ComboBox {
                model: ["SF", "DF"]
                onActivated: if (root.tofModel) root.tofModel.frequency = index
            }
            Label { text: qsTr("Resolution: "); color: "white" }
            ComboBox {
                model: ["VGA", "QVGA"]
                onActivated: if (root.tofModel) root.tofModel.resolution = index
            }
            Label { text: qsTr("FPS: "); color: "white" }
            ComboBox {
                model: ["5", "10", "15", "20", "25", "30"]
                currentIndex: 5
                onActivated: if (root.tofModel) root.tofModel.fps = index
            }
            Label { text: qsTr("SonyTofMode: "); color: "white" }
            ComboBox {
                model: ["IQMIX", "LABELIZE", "M2MIX"]
                onActivated: if (root.tofModel) root.tofModel.mode = index
            }
            RowLayout {
                visible: false
                Label { text: qsTr("Show depth:"); color: "white" }
                Switch { onToggled: if (root.tofModel) root.tofModel.pixelShow = checked }
                Label { text: qsTr("AVG PX:"); color: "white" }
                Switch { onToggled: if (root.tofModel) root.tofModel.setEnableCenterAvgPx(checked) }
            }
        }
    }
}
