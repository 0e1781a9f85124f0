import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// The SDK and viewer versions, each with a copy button.
Page {
    id: root
    objectName: "versionDialog"
    visible: false
    width: 420
    height: 180
    property string sdkversion
    property string viewerversion
    title: qsTr("Device version")

    function open() { visible = true }
    function close() { visible = false }

    header: DialogHeader {
        title: root.title
        onCloseClicked: root.close()
    }

    GridLayout {
        anchors.centerIn: parent
        columns: 2
        Label { text: root.sdkversion }
        CopyButton { copyText: wq_sdk_version }
        Label { text: root.viewerversion }
        CopyButton { copyText: version }
    }
}
