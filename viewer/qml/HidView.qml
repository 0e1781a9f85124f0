import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// The raw HID console of a device: replies and the device log above, the command below; Return or
// "Send" sends it, "Repeat Send" repeats it, "Glass Log" polls the device log.
Flickable {
    id: root
    objectName: "hidView"
    property var camera: null
    height: 600
    contentHeight: column.height
    clip: true

    function appendReply(text) {
        received.append(text)
    }

    function send() {
        root.appendReply(root.camera ? root.camera.sendHid(sendArea.text) : "")
    }

    Timer {
        id: glassLogTimer
        interval: 1
        repeat: true
        running: glassLogButton.checked && root.camera !== null
        onTriggered: {
            var line = root.camera ? root.camera.getGlassLog() : ""
            if (line !== "") {
                root.appendReply(line)
            }
        }
    }

    Timer {
        id: repeatTimer
        interval: repeatInterval.value
        repeat: true
        running: repeatSend.checked
        onTriggered: root.send()
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 8

        Label { text: qsTr("Received Data") }
        Rectangle {
            Layout.preferredWidth: root.width * 0.9
            Layout.preferredHeight: root.height / 3
            Layout.alignment: Qt.AlignHCenter
            color: "#3E4D59"
            border.color: "#d7cfcf"
            ScrollView {
                anchors.fill: parent
                anchors.margins: 2
                TextArea {
                    id: received
                    objectName: "hidReceived"
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    readOnly: false
                }
            }
        }
        RowLayout {
            Button {
                objectName: "hidClear"
                text: qsTr("Clear")
                onClicked: received.clear()
            }
            Button {
                id: glassLogButton
                objectName: "hidGlassLog"
                text: qsTr("Glass Log")
                checkable: true
            }
        }
        Label { text: qsTr("Send Data") }
        Rectangle {
            Layout.preferredWidth: root.width * 0.9
            Layout.preferredHeight: 80
            Layout.alignment: Qt.AlignHCenter
            color: "#3E4D59"
            border.color: "#d7cfcf"
            TextArea {
                id: sendArea
                objectName: "hidSendArea"
                anchors.fill: parent
                anchors.margins: 2
                focus: true
                wrapMode: TextEdit.Wrap
                Keys.onReturnPressed: root.send()
                onCursorRectangleChanged: ensureVisible(cursorRectangle)
                function ensureVisible(r) {}
            }
        }
        RowLayout {
            Button {
                objectName: "hidSend"
                text: qsTr("Send")
                onClicked: root.send()
            }
            CheckBox {
                id: repeatSend
                objectName: "hidRepeat"
                text: qsTr("Repeat Send")
                checked: false
            }
            SpinBox {
                id: repeatInterval
                objectName: "hidRepeatInterval"
                visible: repeatSend.checked
                from: 100
                to: 60000
                stepSize: 100
                value: 1000
                editable: true
            }
            Label {
                visible: repeatSend.checked
                text: "ms"
            }
        }
    }
}
