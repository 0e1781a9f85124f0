import QtQuick 2.12

// The draggable square over a depth view whose average depth the model reports. It stays inside
// the painted picture and reports its corner and size in image pixels.
Rectangle {
    id: box

    // The ImagePainter whose picture the box lies on.
    property var painter: null
    // Called with the box's corner and size in image pixels.
    signal boxMoved(int x, int y, int width, int height)

    readonly property real ratio: painter && painter.imageRation > 0 ? painter.imageRation : 1
    readonly property real pictureLeft: painter ? painter.topLeftPoint.x : 0
    readonly property real pictureTop: painter ? painter.topLeftPoint.y : 0
    readonly property real pictureWidth: painter ? painter.sourceWidth * ratio : 0
    readonly property real pictureHeight: painter ? painter.sourceHeight * ratio : 0

    width: 50
    height: 50
    color: "transparent"
    border.color: "#225022"
    border.width: 3

    function report() {
        boxMoved(Math.floor((x - pictureLeft) / ratio), Math.floor((y - pictureTop) / ratio),
                 Math.floor(width / ratio), Math.floor(height / ratio))
    }
    function centre() {
        x = pictureLeft + pictureWidth / 2
        y = pictureTop + pictureHeight / 2
        report()
    }
    // The box stays where it was dragged, kept inside the picture when the picture moves.
    function follow() {
        x = Math.max(pictureLeft, Math.min(x, pictureLeft + pictureWidth - width))
        y = Math.max(pictureTop, Math.min(y, pictureTop + pictureHeight - height))
        report()
    }

    onVisibleChanged: if (visible) centre()
    onXChanged: if (visible) report()
    onYChanged: if (visible) report()
    onPictureLeftChanged: if (visible) follow()
    onPictureTopChanged: if (visible) follow()
    onPictureWidthChanged: if (visible) follow()

    MouseArea {
        anchors.fill: parent
        drag.target: box
        drag.minimumX: box.pictureLeft
        drag.minimumY: box.pictureTop
        drag.maximumX: Math.max(box.pictureLeft, box.pictureLeft + box.pictureWidth - box.width)
        drag.maximumY: Math.max(box.pictureTop, box.pictureTop + box.pictureHeight - box.height)
    }
}
