import QtQuick 2.13
import QtQuick.Controls 2.13

// The list of the viewer's list choosers, opened just above the chooser's bottom edge.
Popup {
    id: popup

    property ComboBox control: null
    property ComboArrow arrow: null

    y: control ? control.height - 5 : 0
    width: control ? control.width * control.rScale : 0
    implicitHeight: contentItem.implicitHeight + 2 * padding
    padding: 1

    contentItem: ListView {
        clip: true
        implicitHeight: contentHeight
        model: popup.control && popup.visible ? popup.control.delegateModel : null
        currentIndex: popup.control ? popup.control.highlightedIndex : -1
    }

    background: Rectangle {
        color: "#090B0D"
    }

    onAboutToHide: {
        if (arrow && arrow.containsMouse)
            control.isClosed = true
    }
}
