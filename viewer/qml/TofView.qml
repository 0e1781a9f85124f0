import QtQuick 2.12
import ImagePainter 1.0

// The ToF depth view (bare frame; the ToF views fill it in).
DisplayItem {
    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    property bool tofCenterPixelSwitchChecked: false
    property alias tofPainter: painter

    ImagePainter {
        id: painter
        anchors.fill: parent
        visible: false
    }
}
