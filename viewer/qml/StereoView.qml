import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0
import ImagePainter 1.0
import ObjectsData 1.0
import StereoData 1.0

// The fisheye view: one camera image, or every camera in a grid of two columns.
DisplayItem {
    id: root
    property var camera: null
    readonly property var stereo: camera ? camera.stereo : null
    readonly property int count: stereo ? stereo.count : 0
    property int selected: 0
    property bool gridView: false
    property bool horizontalFlip: false
    property bool verticalFlip: false
    property bool showPoints: true
    // 0 "VGA", 1 "720P"; the device page locks its SLAM switch while it is 1.
    property alias resolutionIndex: resolutionBox.currentIndex
    property alias painter: singlePainter

    function cameraName(index) {
        if (count === 2)
            return index === 0 ? "Left" : "Right"
        if (count === 4)
            return "Cam" + index
        return ""
    }

    function imageOf(index) {
        if (!stereo)
            return null
        var model = stereo.image(index)
        return model ? model.image : null
    }

    function objectsFor(index) {
        if (!camera || !camera.objects)
            return []
        var source = camera.objects.source
        if ((index === 0 && source === ObjectsData.Left) || (index === 1 && source === ObjectsData.Right))
            return camera.objects.objects
        return []
    }

    function setCNNRunning(enabled) {
        singlePainter.CNNRunning = enabled
        for (var i = 0; i < gridRepeater.count; ++i) {
            var item = gridRepeater.itemAt(i)
            if (item)
                item.painter.CNNRunning = enabled
        }
    }

    Settings {
        category: "StereoView"
        property alias horizontalFlip: root.horizontalFlip
        property alias verticalFlip: root.verticalFlip
        property alias showPoints: root.showPoints
        property alias autoExposure: autoExposureBox.checked
        property alias gain: gainSlider.value
        property alias brightness: brightnessSlider.value
    }

    ImagePainter {
        id: singlePainter
        objectName: "stereoPainter"
        anchors.fill: parent
        visible: !root.gridView
        source: root.imageOf(root.selected)
        // The bottom cameras of a four-camera module are mounted upside down.
        horizontalFlip: root.selected < 2 ? root.horizontalFlip : !root.horizontalFlip
        verticalFlip: root.selected < 2 ? root.verticalFlip : !root.verticalFlip
        showPoints: root.showPoints
        objects: root.objectsFor(root.selected)
        tofData: root.camera ? root.camera.tof : null
        Label {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 5
            color: "white"
            text: root.cameraName(root.selected)
        }
    }

    GridLayout {
        id: grid
        anchors.fill: parent
        visible: root.gridView
        columns: 2
        rowSpacing: 0
        columnSpacing: 0
        Repeater {
            id: gridRepeater
            model: root.gridView ? root.count : 0
            delegate: Item {
                property alias painter: cellPainter
                Layout.fillWidth: true
                Layout.fillHeight: true
                ImagePainter {
                    id: cellPainter
                    objectName: "stereoGridPainter" + index
                    anchors.fill: parent
                    source: root.imageOf(index)
                    horizontalFlip: index < 2 ? root.horizontalFlip : !root.horizontalFlip
                    verticalFlip: index < 2 ? root.verticalFlip : !root.verticalFlip
                    showPoints: root.showPoints
                    objects: root.objectsFor(index)
                    tofData: root.camera ? root.camera.tof : null
                    Component.onCompleted: CNNRunning = true
                }
                Label {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 5
                    color: "white"
                    text: root.cameraName(index)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.selected = index
                        root.gridView = false
                    }
                }
            }
        }
    }

    Label {
        id: info
        objectName: "stereoInfo"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.leftMargin: 5
        anchors.topMargin: root.infoTopMargin(info)
        color: "white"
        text: root.stereo ? "[STEREO]  " + root.stereo.width + "x" + root.stereo.height + "@"
                            + root.stereo.dataFrameRate.toFixed(0) + "fps" : ""
    }

    RoundButton {
        id: gridButton
        objectName: "stereoGridButton"
        anchors.top: info.bottom
        anchors.left: parent.left
        anchors.margins: 5
        icon.source: "qrc:/images/view_module"
        icon.color: root.gridView ? "white" : "grey"
        onClicked: root.gridView = !root.gridView
    }

    Column {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 40
        anchors.rightMargin: 5
        visible: root.optionsVisible
        spacing: 2
        RoundButton {
            icon.source: "qrc:/images/vertical_flip"
            icon.color: root.horizontalFlip ? "white" : "grey"
            onClicked: root.horizontalFlip = !root.horizontalFlip
        }
        RoundButton {
            icon.source: "qrc:/images/vertical_flip"
            icon.color: root.verticalFlip ? "white" : "grey"
            rotation: 90
            onClicked: root.verticalFlip = !root.verticalFlip
        }
        RoundButton {
            icon.source: "qrc:/images/point"
            icon.color: root.showPoints ? "white" : "grey"
            onClicked: root.showPoints = !root.showPoints
        }
        // The exposure, advanced and settings pages stay hidden.
        RoundButton { id: exposureButton; visible: false; checkable: true }
        RoundButton { id: advancedButton; visible: false; checkable: true }
        RoundButton { id: settingsButton; visible: false; checkable: true }
    }

    Pane {
        anchors.centerIn: parent
        visible: exposureButton.checked
        Column {
            CheckBox {
                id: autoExposureBox
                text: qsTr("Auto Exposure")
                checked: true
                onCheckedChanged: if (root.stereo) root.stereo.autoExposure = checked
            }
            Label { text: qsTr("Gain:"); color: "white" }
            Slider {
                id: gainSlider
                from: 1; to: 16; stepSize: 1; value: 10
                enabled: !autoExposureBox.checked
                onValueChanged: if (root.stereo && !autoExposureBox.checked) root.stereo.gain = value
            }
            Label { text: qsTr("Brightness:") + " " + brightnessSlider.value.toFixed(0) + "ms"; color: "white" }
            Slider {
                id: brightnessSlider
                from: 1; to: 65; stepSize: 1; value: 10
                enabled: !autoExposureBox.checked
                onValueChanged: if (root.stereo && !autoExposureBox.checked) root.stereo.brightness = value
            }
        }
    }

    Pane {
        anchors.centerIn: parent
        visible: advancedButton.checked
        Column {
            Label { text: qsTr("UVC Mode"); color: "white" }
            ComboBox {
                textRole: "name"
                model: root.uvcModes
                currentIndex: 4
                onActivated: if (root.stereo) root.stereo.mode = model[index].value
            }
        }
    }

    Pane {
        anchors.centerIn: parent
        visible: settingsButton.checked
        Column {
            Label { text: qsTr("Resolution:"); color: "white" }
            ComboBox {
                id: resolutionBox
                model: ["VGA", "720P"]
                currentIndex: 0
                onActivated: if (root.stereo) root.stereo.setResolution(index === 0 ? 2 : 3)
            }
        }
    }

    readonly property var uvcModes: [
        { name: "No stream", value: 0 }, { name: "Video only", value: 1 },
        { name: "Demo + MixedMode", value: 2 }, { name: "Demo + MixedMode + 3D Points", value: 5 },
        { name: "Debug + DebugStruct", value: 3 }, { name: "Debug + DebugStruct + 3D Points", value: 4 }]
}
