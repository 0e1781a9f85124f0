import QtQuick 2.12

// The RGB-D stream view (bare frame; the colour views fill it in).
DisplayItem {
    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
}
