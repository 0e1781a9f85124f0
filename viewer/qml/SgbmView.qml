import QtQuick 2.12

// The SGBM depth view (bare frame; the SGBM view fills it in).
DisplayItem {
    property var camera: null
    property bool horizontalFlip: false
    property bool verticalFlip: false
    property bool sgbmCenterPixelSwitchChecked: false
}
