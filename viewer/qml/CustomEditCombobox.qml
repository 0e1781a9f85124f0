import QtQuick 2.13
import QtQuick.Controls 2.13

// The list chooser with an editable text in place of the current entry's name.
ComboBox {
    id: control

    property bool isListModel: false
    property bool isClosed: false
    property real rScale: 0.8
    property alias contTxt: textInput

    scale: rScale
    indicator: null

    delegate: ItemDelegate {
        id: entry
        width: control.popup.width - 2 * control.popup.padding
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: modelData
            color: "white"
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: entry.pressed ? "#242C33" : (entry.highlighted ? "#3E4D59" : "#090B0D")
        }
    }

    contentItem: Item {
        TextInput {
            id: textInput
            anchors.fill: parent
            anchors.leftMargin: 5
            anchors.rightMargin: arrowButton.width
            text: control.currentText
            font: control.font
            color: "white"
            selectByMouse: true
            clip: true
            verticalAlignment: Text.AlignVCenter
        }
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
