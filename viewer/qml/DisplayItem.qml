import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Controls.impl 2.12

// The frame of every stream view: click and double-click handling, the stop, maximise,
// save-image and save-path buttons, and a short-lived notice.
Page {
    id: view

    property bool maximized: false
    property bool optionsVisible: false
    property bool active: true
    property bool showSaveImageButton: false
    property bool showPathButton: false
    property string path: ""
    // The video files of the running recording, one path a line.
    property string videoFiles: ""
    property alias imgPopup: notice
    property int modelIndex: -1
    property bool minimized: true
    // The header row's buttons: a view's info label that would reach them moves below them.
    readonly property real buttonsLeft: buttons.x
    readonly property real headerBottom: buttons.y + buttons.height
    function infoTopMargin(label) {
        return label.x + label.implicitWidth + 5 > buttonsLeft ? headerBottom : 5
    }

    signal clicked()
    signal doubleClicked()
    signal saveImage()
    signal imgPressAndHold()
    signal maximize()
    signal closeSensor()

    // The device chosen in the window's device selector, when the view lies in the main window.
    function selectedCamera() {
        return typeof mainPage !== "undefined" && mainPage ? mainPage.currentCamera : null
    }

    // The selected device records video.
    function videoRecording() {
        var camera = selectedCamera()
        return camera !== null && camera.recording === true
    }

    function setHeaderHovered(on) {
        if (typeof mainPage !== "undefined" && mainPage && mainPage.headerHovered !== undefined)
            mainPage.headerHovered = on
    }

    onClicked: optionsVisible = !optionsVisible
    onDoubleClicked: {
        optionsVisible = false
        maximized = !maximized
    }

    MouseArea {
        objectName: "viewArea"
        anchors.fill: parent
        onClicked: {
            if (!view.minimized)
                view.clicked()
        }
        onDoubleClicked: view.doubleClicked()
    }

    Row {
        id: buttons
        z: 10
        anchors.top: parent.top
        anchors.topMargin: 5
        anchors.right: parent.right
        anchors.rightMargin: 5
        spacing: 0

        ToolButton {
            id: saveImageButton
            objectName: "saveImageButton"
            visible: view.showSaveImageButton
            icon.source: "qrc:images/image"
            icon.color: "white"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Save image")
            onClicked: view.saveImage()
            onPressAndHold: view.imgPressAndHold()
        }

        // Video recording of the device's image streams (the device object writes left.avi and
        // right.avi for the stereo pair, rgb.avi and tof.avi for the colour and ToF cameras into a
        // new capture folder); the files being written are shown under the buttons.
        ToolButton {
            id: videoButton
            objectName: "videoButton"
            visible: view.showSaveImageButton
            enabled: view.selectedCamera() !== null
            checkable: true
            checked: view.videoRecording()
            icon.source: "qrc:images/video"
            icon.color: checked ? "red" : "white"
            ToolTip.visible: hovered
            ToolTip.text: checked ? qsTr("Stop recording video") : qsTr("Record video")
            onToggled: {
                var camera = view.selectedCamera()
                if (!camera)
                    return
                var folder = camera.setRecording(checked)
                if (folder !== "") {
                    var files = []
                    if (camera.stereo) files.push("left.avi", "right.avi")
                    if (camera.rgb) files.push("rgb.avi")
                    if (camera.tof) files.push("tof.avi")
                    view.videoFiles = files.map(function(name) { return folder + "/" + name }).join("\n")
                }
                checked = Qt.binding(view.videoRecording)
            }
            onPressAndHold: {
                if (typeof tools !== "undefined" && tools && view.videoFiles !== "")
                    tools.openUrl("file://" + view.videoFiles.split("\n")[0].replace(/\/[^\/]*$/, ""))
            }
        }

        ToolButton {
            id: pathButton
            objectName: "pathButton"
            visible: !view.showSaveImageButton && view.showPathButton
            checkable: true
            hoverEnabled: true
            enabled: view.selectedCamera() !== null
            icon.source: "qrc:images/path"
            icon.color: checked ? "red" : "white"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Save path")
            onCheckedChanged: {
                var camera = view.selectedCamera()
                if (!camera)
                    return
                var folder = camera.setRecordingSlam(checked)
                if (folder !== "")
                    view.path = folder
            }
            onPressAndHold: {
                if (typeof tools !== "undefined" && tools && view.path !== "")
                    tools.openUrl("file://" + view.path)
            }
            onHoveredChanged: view.setHeaderHovered(hovered)
        }

        ToolButton {
            objectName: "maximizeButton"
            icon.source: "qrc:/images/maximize"
            icon.color: "white"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Maximize this Sensor")
            onClicked: view.maximize()
        }

        ToolButton {
            objectName: "closeButton"
            icon.source: "qrc:/images/close"
            icon.color: "white"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Stop this Sensor")
            onClicked: view.closeSensor()
        }
    }

    Label {
        objectName: "videoFileLabel"
        z: 10
        visible: videoButton.visible && videoButton.checked && view.videoFiles !== ""
        anchors.top: buttons.bottom
        anchors.right: parent.right
        anchors.rightMargin: 5
        width: Math.min(implicitWidth, view.width - 10)
        elide: Text.ElideLeft
        color: "red"
        text: qsTr("Recording video:") + "\n" + view.videoFiles
    }

    Popup {
        id: notice
        objectName: "notice"

        property alias imgText: noticeText.text

        modal: false
        padding: 0
        x: view.width - width
        y: buttons.y + saveImageButton.y + saveImageButton.height + 50
        width: noticeText.implicitWidth + 10 + noticeIcon.width
        height: noticeText.implicitHeight

        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0.0; to: 1.0 }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1.0; to: 0.0 }
        }
        onAboutToShow: closeTimer.restart()

        Timer {
            id: closeTimer
            interval: 3000
            onTriggered: notice.close()
        }

        contentItem: Row {
            spacing: 5
            ColorImage {
                id: noticeIcon
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:images/info"
                color: "white"
            }
            Text {
                id: noticeText
                color: "white"
            }
        }
    }
}
