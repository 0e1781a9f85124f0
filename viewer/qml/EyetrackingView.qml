import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import Qt.labs.settings 1.1
import ImagePainter 1.0

// View of the two eye-tracking cameras, one side at a time, with exposure and LED controls.
DisplayItem {
    id: view

    property var camera: null
    readonly property var eyetracking: camera && camera.eyetracking ? camera.eyetracking : null
    readonly property var image: eyetracking ? (settings.source === "right" ? eyetracking.right : eyetracking.left) : null

    function setManualExposure() {
        if (view.eyetracking)
            view.eyetracking.setManualExposure(gainBox.value, timeBox.value)
    }

    function setLeds(on) {
        if (!view.eyetracking)
            return
        view.eyetracking.setLED(0, 8, on ? 255 : 0)
        view.eyetracking.setLED(1, 8, on ? 255 : 0)
    }

    Settings {
        id: settings
        category: "EyetrackingView"
        property bool horizontalFlip: false
        property bool verticalFlip: false
        property string source: "left"
        property bool ledOn: false
    }

    ImagePainter {
        anchors.fill: parent
        source: view.image
        horizontalFlip: settings.horizontalFlip
        verticalFlip: settings.verticalFlip
    }

    Label {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 5
        color: "white"
        text: view.image ? view.image.width + "x" + view.image.height + "@" + Number(view.image.frameRate).toFixed(0) + "fps" : ""
    }

    ColumnLayout {
        visible: view.optionsVisible
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 5

        RowLayout {
            Label { text: qsTr("manual"); color: "white" }
            CustomSwitch {
                id: exposureSwitch
                onText: ""
                offText: ""
                onToggled: {
                    if (!view.eyetracking)
                        return
                    if (checked)
                        view.setManualExposure()
                    else
                        view.eyetracking.setAutoExposure()
                }
            }
            Label { text: qsTr("auto"); color: "white" }
        }

        Label { visible: !exposureSwitch.checked; text: qsTr("Exposure Gain"); color: "white" }
        SpinBox {
            id: gainBox
            visible: !exposureSwitch.checked
            Layout.preferredWidth: 150
            editable: true
            from: 0
            to: 255
            stepSize: 5
            value: 150
            onValueModified: view.setManualExposure()
        }
        Label { visible: !exposureSwitch.checked; text: qsTr("Exposure Time [0.1ms]"); color: "white" }
        SpinBox {
            id: timeBox
            visible: !exposureSwitch.checked
            Layout.preferredWidth: 150
            editable: true
            from: 0
            to: 330
            stepSize: 10
            value: 150
            onValueModified: view.setManualExposure()
        }
    }

    Label {
        visible: view.optionsVisible
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        color: "white"
        text: settings.source === "right" ? qsTr("Right") : qsTr("Left")
        MouseArea {
            anchors.fill: parent
            onClicked: settings.source = settings.source === "right" ? "left" : "right"
        }
    }

    Column {
        visible: view.optionsVisible
        width: 32
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 40
        anchors.rightMargin: 5

        Image {
            width: 32
            height: 32
            source: "qrc:/images/vertical_flip"
            mirror: settings.horizontalFlip
            MouseArea {
                anchors.fill: parent
                onClicked: settings.horizontalFlip = !settings.horizontalFlip
            }
        }
        Image {
            width: 32
            height: 32
            source: "qrc:/images/vertical_flip"
            rotation: 90
            mirror: settings.verticalFlip
            MouseArea {
                anchors.fill: parent
                onClicked: settings.verticalFlip = !settings.verticalFlip
            }
        }
        Image {
            width: 32
            height: 32
            source: "qrc:/images/point"
            opacity: settings.ledOn ? 1.0 : 0.5
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    settings.ledOn = !settings.ledOn
                    view.setLeds(settings.ledOn)
                }
            }
        }
    }
}
