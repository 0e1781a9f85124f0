import QtQuick 2.12
import ImagePainter 1.0

// The colour stream view (bare frame; the colour views fill it in).
DisplayItem {
    id: root
    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    property var rgbImg: camera && camera.rgb ? camera.rgb.image : null
    property string rgbName: "[RGB]"
    property alias rgbPainter: painter

    ImagePainter {
        id: painter
        anchors.fill: parent
        visible: false
    }
}
