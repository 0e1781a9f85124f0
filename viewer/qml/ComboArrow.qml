import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Controls.impl 2.12

// The arrow button at the right edge of the viewer's list choosers: toggles the list, unless the
// list has just closed under it (the chooser's isClosed).
Rectangle {
    id: arrow

    property ComboBox control: null
    readonly property alias containsMouse: area.containsMouse

    objectName: "arrowButton"
    anchors.right: parent ? parent.right : undefined
    width: height
    height: control && control.background ? control.background.height : 0
    color: area.containsMouse || (control && control.hovered) ? "#586773" : "#3E4D59"

    ColorImage {
        anchors.centerIn: parent
        source: "qrc:/images/triangle"
        color: "white"
        rotation: 180
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (!arrow.control)
                return
            if (!arrow.control.popup.visible && !arrow.control.isClosed) {
                arrow.control.popup.open()
            } else {
                arrow.control.popup.close()
                arrow.control.isClosed = false
            }
        }
    }
}
