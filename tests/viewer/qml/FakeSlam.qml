import QtQuick 2.13

// A fake SLAM model (host or edge) with the members the SLAM and ToF 3-D views read: pose,
// orientation, camera matrix, quality values and the map calls. `camera` is the owning fake
// device, whose `log` records the calls under `name` ("slam.control(true)").
QtObject {
    id: fake
    property var camera: null
    property string name: "slam"
    function log(text) { if (camera) camera.log(name + "." + text) }

    property bool enabled: false
    property int prediction: 0
    property int status: 0
    property real confidence: 1.0
    property bool lost: false
    property real distance: 0
    property int localizedPercent: 0
    property real dataFrameRate: 0
    property real dataFrameRate2: 0
    property bool recording: false
    property string recordPath: ""
    property matrix4x4 matrix: Qt.matrix4x4()

    property var position: QtObject {
        property real x: 0
        property real y: 0
        property real z: 0
        property vector3d vector: Qt.vector3d(x, y, z)
    }
    property var orientation: QtObject {
        property quaternion quaternion: Qt.quaternion(1, 0, 0, 0)
        property vector3d viewVector: Qt.vector3d(0, 0, 1)
        property real roll: 0
        property real pitch: 0
        property real yaw: 0
        function viewCenter(position, orientation) { return position.plus(orientation) }
    }

    signal loopClosureFinished()
    signal sessionRestarted()

    function control(on) { log("control(" + on + ")") }
    function setOnlineLoopClosure(on) { log("setOnlineLoopClosure(" + on + ")") }
    function getMapPath() { return "/tmp/fake-map" }
    function reset() { log("reset()") }
    function loopClosure() { log("loopClosure()") }
    function visualOdometry() { log("visualOdometry()") }
    function loadMap() { log("loadMap()"); return true }
}
