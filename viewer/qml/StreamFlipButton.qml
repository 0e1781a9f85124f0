import QtQuick 2.12
import QtQuick.Controls 2.12

// A stream view's mirror toggle: white while its flip is on, grey while off.
ToolButton {
    id: button
    property bool vertical: false
    checkable: false
    implicitWidth: 32
    implicitHeight: 32
    contentItem: Text {
        text: button.vertical ? "\u21C5" : "\u21C4"
        font.pixelSize: 20
        color: button.checked ? "white" : "grey"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    ToolTip.visible: hovered
    ToolTip.text: vertical ? qsTr("Vertical flip") : qsTr("Horizontal flip")
}
