import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0
import ImagePainter 1.0
import ObjectsData 1.0

// The colour camera's view; the device page shows the second camera with a second instance whose
// rgbImg is the model's image2.
DisplayItem {
    id: root

    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    readonly property var rgbModel: camera ? camera.rgb : null
    property var rgbImg: rgbModel && rgbModel.image ? rgbModel.image : null
    property string rgbName: "[RGB]"
    property alias rgbPainter: painter

    Settings {
        category: "RgbView"
        property alias horizontalFlip: root.horizontalFlip
        property alias verticalFlip: root.verticalFlip
    }

    ImagePainter {
        id: painter
        objectName: "rgbPainter"
        anchors.fill: parent
        source: root.rgbImg
        horizontalFlip: root.horizontalFlip
        verticalFlip: root.verticalFlip
        objects: root.camera && root.camera.objects && root.camera.objects.source === ObjectsData.RGB
                 ? root.camera.objects.objects || [] : []
        tofData: root.camera && root.camera.tof ? root.camera.tof : null
        sgbmData: root.camera && root.camera.sgbm ? root.camera.sgbm : null
    }

    Label {
        objectName: "rgbLabel"
        anchors { left: parent.left; top: parent.top; margins: 5 }
        color: "white"
        text: {
            var w = root.rgbImg ? root.rgbImg.width : 0
            var h = root.rgbImg ? root.rgbImg.height : 0
            var fps = 0
            if (root.rgbModel)
                fps = root.rgbImg === root.rgbModel.image ? root.rgbModel.dataFrameRate : root.rgbModel.dataFrameRate2
            return root.rgbName + "  " + w + "x" + h + "@" + Number(fps || 0).toFixed(0) + "fps"
        }
    }

    Column {
        anchors { right: parent.right; top: parent.top; topMargin: 40; rightMargin: 5 }
        spacing: 4
        StreamFlipButton {
            objectName: "rgbHorizontalFlip"
            checked: root.horizontalFlip
            onClicked: root.horizontalFlip = !root.horizontalFlip
        }
        StreamFlipButton {
            objectName: "rgbVerticalFlip"
            vertical: true
            checked: root.verticalFlip
            onClicked: root.verticalFlip = !root.verticalFlip
        }
        ToolButton {
            // The settings page is reached from the device page's drawer instead.
            visible: false
            text: "\u2699"
            onClicked: settingsPage.visible = !settingsPage.visible
        }
    }

    Pane {
        id: settingsPage
        visible: false
        anchors.centerIn: parent
        ColumnLayout {
            ComboBox {
                model: ["1920x1080", "1280x720", "640x480"]
                onActivated: if (root.rgbModel) root.rgbModel.resolution = index
            }
            Label { text: qsTr("Framerate:"); color: "white" }
            Slider {
                id: framerateSlider
                from: 6; to: 30; stepSize: 1; value: 30
                onMoved: framerateTimer.restart()
            }
            Timer {
                id: framerateTimer
                interval: 500
                onTriggered: if (root.rgbModel) root.rgbModel.framerate = framerateSlider.value
            }
            Row {
                Repeater {
                    model: ["Preview", "Capture", "Video"]
                    Button {
                        visible: false
                        text: modelData
                        onClicked: if (root.rgbModel) root.rgbModel.mode = index
                    }
                }
            }
        }
    }
}
