import QtQuick 2.13
import QtQuick.Controls 2.13

// The page of one device in the swipe view.
Item {
    id: root
    property var camera: null
    property real topMargin: 0

    function openDrawer() {}
    function closeDrawer() {}
    function drawerOpened() { return false }

    Label {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: root.topMargin / 2
        text: root.camera ? root.camera.uuid : ""
        color: "white"
    }
}
