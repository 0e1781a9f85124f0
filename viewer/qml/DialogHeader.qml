import QtQuick 2.13
import QtQuick.Controls 2.13

// The header of the dialogs and the options page: a cyan-to-blue gradient, a black title and a
// close button.
Rectangle {
    id: header
    property string title
    signal closeClicked()
    height: 44
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "#02f1d3" }
        GradientStop { position: 1.0; color: "#0e90e7" }
    }
    Label {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        color: "black"
        font.bold: true
    }
    ToolButton {
        objectName: "dialogCloseButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        icon.source: "qrc:images/clear"
        icon.color: "white"
        onClicked: header.closeClicked()
    }
}
