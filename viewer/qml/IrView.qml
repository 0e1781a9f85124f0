import QtQuick 2.12

// The ToF infrared view (bare frame; the ToF views fill it in).
DisplayItem {
    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
}
