import QtQuick 2.12

// The SLAM view (bare frame; the SLAM view fills it in).
DisplayItem {
    property var camera: null
    // 0 host ToF, 1 host stereo, 2 device ToF, 3 device stereo planes.
    property int planesSource: 0
    property bool planesSourceEnabled: false
    property bool multiSlamShow: true
    property int slamPathSize: 5000

    function clearPath() {}
}
