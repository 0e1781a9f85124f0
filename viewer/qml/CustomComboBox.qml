import QtQuick 2.13
import QtQuick.Controls 2.13

// List chooser of the viewer's style: entries named by a "name" role (list models) or field
// (arrays of objects), and an arrow button that toggles the list.
ComboBox {
    id: control

    property bool isListModel: false
    // Set when the list closes under the pointer on the arrow, so that the click that follows
    // does not open it again.
    property bool isClosed: false
    property real rScale: 0.8

    scale: rScale
    textRole: "name"
    indicator: null

    delegate: ItemDelegate {
        id: entry
        width: control.popup.width - 2 * control.popup.padding
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.isListModel ? model.name : modelData.name
            color: "white"
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: entry.pressed ? "#242C33" : (entry.highlighted ? "#3E4D59" : "#090B0D")
        }
    }

    contentItem: Text {
        leftPadding: 5
        rightPadding: arrowButton.width
        text: control.displayText
        font: control.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 40
        color: "#090B0D"
        border.color: "#3E4D59"
        border.width: control.visualFocus ? 2 : 1
    }

    ComboArrow {
        id: arrowButton
        control: control
    }

    popup: ComboPopup {
        control: control
        arrow: arrowButton
    }
}
