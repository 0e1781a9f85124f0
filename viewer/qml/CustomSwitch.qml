import QtQuick 2.13
import QtQuick.Controls 2.13

// On/off switch of the viewer's style, with a text for each state beside it.
Switch {
    id: control

    property string onText: "on"
    property string offText: "off"

    indicator: Rectangle {
        implicitWidth: 48 * 0.4
        implicitHeight: 26 * 0.4
        x: control.leftInset
        y: (control.height - height) / 2
        radius: 13
        color: control.checked ? "#409EFF" : "transparent"
        border.width: control.checked ? 0 : 1
        border.color: "#F56C6C"

        Rectangle {
            x: control.checked ? parent.width - width : 0
            width: 26 * 0.4
            height: 26 * 0.4
            radius: 13
            color: control.checked ? "#3E4D59" : "transparent"
            border.color: control.checked ? "#409EFF" : "#F56C6C"
        }
    }

    contentItem: Text {
        objectName: "switchText"
        text: control.checked ? control.onText : control.offText
        font: control.font
        color: control.checked ? "#409EFF" : "#F56C6C"
        opacity: control.enabled ? 1.0 : 0.3
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
