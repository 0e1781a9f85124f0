import QtQuick 2.13
import QtQuick.Controls 2.13

// Puts `copyText` on the clipboard and shows "Copied" beside itself for a second.
ToolButton {
    id: button
    property string copyText
    icon.source: "qrc:images/copy"
    icon.color: "white"
    onClicked: {
        tools.copyToClipboard(button.copyText)
        copied.visible = true
        hide.restart()
    }
    ToolTip {
        id: copied
        text: qsTr("Copied")
        x: button.width
        y: (button.height - height) / 2
    }
    Timer {
        id: hide
        interval: 1000
        onTriggered: copied.visible = false
    }
}
