import QtQuick 2.12
import QtQuick.Controls 2.12
import ImagePainter 1.0
import ObjectsData 1.0

// The RGB-D stream: the colour seen at every ToF depth pixel.
DisplayItem {
    id: root

    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    readonly property bool streamsPresent: !!camera && !!camera.rgb && !!camera.tof && !!camera.rgbd

    ImagePainter {
        id: painter
        objectName: "rgbdPainter"
        anchors.fill: parent
        visible: root.streamsPresent
        source: root.streamsPresent && root.camera.rgbd.image ? root.camera.rgbd.image : null
        horizontalFlip: root.horizontalFlip
        verticalFlip: root.verticalFlip
        objects: root.camera && root.camera.objects && root.camera.objects.source === ObjectsData.RGB
                 ? root.camera.objects.objects || [] : []
    }

    Label {
        objectName: "rgbdLabel"
        anchors { left: parent.left; top: parent.top; margins: 5 }
        color: "white"
        text: "[RGBD]  "
    }
}
