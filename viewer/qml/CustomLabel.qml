import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Controls.Material 2.13
import QtQuick.Controls.impl 2.12

// Header row that opens and closes the section below it.
Rectangle {
    id: header

    property bool checked: false
    property string text

    color: headerArea.containsMouse ? "#33717171" : "transparent"

    ColorImage {
        id: indicator
        anchors.verticalCenter: parent.verticalCenter
        source: "qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/images/drop-indicator.png"
        color: "white"
        rotation: header.checked ? 0 : 270
    }

    Text {
        x: indicator.x + indicator.width - 5
        y: indicator.y + 2
        text: header.text
        color: "white"
    }

    MouseArea {
        id: headerArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: header.checked = !header.checked
    }
}
