import QtQuick 2.13

// A device object over fake stream models for the page tests: every call and every value the page
// sends is appended to `calls` as text ("tof.control(false)", "imu.mode=2"). An Item, so that it
// can be created with an Item as parent once the 3-D QML modules of the SLAM views are loaded
// (those reject a non-visual object under an Item with a warning).
Item {
    id: camera
    property var calls: []
    function log(text) { var c = calls.slice(); c.push(text); calls = c }
    function sent(prefix) { return calls.filter(function(c) { return c.indexOf(prefix) === 0 }) }

    property string uuid: "fake-sn"
    property bool downSample: false
    property bool afRGB: false
    property bool rgb2: false
    property var edgePlanes: null
    property var objects: null
    property var tof3d: null
    property var map: null

    function saveImages(name) { log("saveImages(" + name + ")"); return "/tmp/capture/" + name }
    function enableSync(on) { log("enableSync(" + on + ")"); return true }
    function sendHid(msg) { return "" }
    function getGlassLog() { return "" }

    property var imu: QtObject {
        property int mode: 1
        property real dataFrameRate: 200
        property var accel: QtObject { property real x: 9.81; property real y: 0; property real z: -9.81 }
        property var gyro: QtObject { property real x: 1; property real y: 2; property real z: 3 }
        property var magn: QtObject { property real x: 10; property real y: 20; property real z: 30 }
        onModeChanged: camera.log("imu.mode=" + mode)
        function control(on) { camera.log("imu.control(" + on + ")") }
    }
    property var stereo: QtObject {
        property int mode: 4
        property int gain: 20
        property int brightness: 5
        property bool autoExposure: true
        property int count: 2
        property int width: 640
        property int height: 400
        property int dataFrameRate: 30
        onModeChanged: camera.log("stereo.mode=" + mode)
        onGainChanged: camera.log("stereo.gain=" + gain)
        onBrightnessChanged: camera.log("stereo.brightness=" + brightness)
        onAutoExposureChanged: camera.log("stereo.autoExposure=" + autoExposure)
        function image(n) { return null }
        function control(on) { camera.log("stereo.control(" + on + ")") }
        function registerFisheyeCameras(on) { camera.log("stereo.registerFisheyeCameras(" + on + ")") }
        function setResolution(mode) { camera.log("stereo.setResolution(" + mode + ")"); return true }
        function setViewSize(w, h) {}
    }
    property var rgb: QtObject {
        property bool isEnable: true
        property bool isEnable2: true
        property int resolution: 0
        property int framerate: 30
        property var image: null
        property var image2: null
        onResolutionChanged: camera.log("rgb.resolution=" + resolution)
        onFramerateChanged: camera.log("rgb.framerate=" + framerate)
        function control(on, index) { camera.log("rgb.control(" + on + (index === undefined ? "" : ", " + index) + ")") }
        function setViewSize(w, h) {}
        function setView2Size(w, h) {}
        function setRGBMode(m) { camera.log("rgb.setRGBMode(" + m + ")") }
        function setRGBDistance(d) { camera.log("rgb.setRGBDistance(" + d + ")") }
    }
    property var tof: QtObject {
        property bool isEnable: true
        property int manufacturer: 0
        property bool pixelShow: false
        property real maxDistance: 1.0
        property real minDistance: 0.1
        property int framerate: 15
        property real frequency: 0
        property real resolution: 0
        property real fps: 5
        property real mode: 0
        property real dataFrameRate: 15
        onPixelShowChanged: camera.log("tof.pixelShow=" + pixelShow)
        onMaxDistanceChanged: camera.log("tof.maxDistance=" + maxDistance.toFixed(1))
        onMinDistanceChanged: camera.log("tof.minDistance=" + minDistance.toFixed(1))
        onFramerateChanged: camera.log("tof.framerate=" + framerate)
        function control(on) { camera.log("tof.control(" + on + ")") }
        function setViewSize(w, h) {}
        function setEnableCenterAvgPx(on) { camera.log("tof.setEnableCenterAvgPx(" + on + ")") }
        function setDistanceMode(m) { camera.log("tof.setDistanceMode(" + m + ")") }
        function setTofIrGamma(g) { camera.log("tof.setTofIrGamma(" + g.toFixed(1) + ")") }
    }
    property var tofIr: QtObject {
        function control(on) { camera.log("tofIr.control(" + on + ")") }
        function setViewSize(w, h) {}
    }
    property var rgbd: QtObject {
        property bool enable: true
        function control(on) { camera.log("rgbd.control(" + on + ")") }
        function setViewSize(w, h) {}
    }
    property var sgbm: QtObject {
        property bool isEnable: true
        property int resolution: 0
        property bool pixelShow: false
        property int colorIndex: 0
        onPixelShowChanged: camera.log("sgbm.pixelShow=" + pixelShow)
        onColorIndexChanged: camera.log("sgbm.colorIndex=" + colorIndex)
        function control(on) { camera.log("sgbm.control(" + on + ")") }
        function setViewSize(w, h) {}
        function setEnableDewarp(on) { camera.log("sgbm.setEnableDewarp(" + on + ")") }
        function setEnableCenterAvgPx(on) { camera.log("sgbm.setEnableCenterAvgPx(" + on + ")") }
        function setDepth(on) { camera.log("sgbm.setDepth(" + on + ")") }
        function setEnableFillHoles(on) { camera.log("sgbm.setEnableFillHoles(" + on + ")") }
        function setSgbmResolution(r) { camera.log("sgbm.setSgbmResolution(" + r + ")") }
        function setZoomFactor(v) { camera.log("sgbm.setZoomFactor(" + v + ")") }
        function setBaseline(v) { camera.log("sgbm.setBaseline(" + v + ")") }
        function setFOV(v) { camera.log("sgbm.setFOV(" + v + ")") }
        function setMaxDisparity(v) { camera.log("sgbm.setMaxDisparity(" + v + ")") }
        function setMaxDistance(v) { camera.log("sgbm.setMaxDistance(" + v + ")") }
        function setMinDistance(v) { camera.log("sgbm.setMinDistance(" + v + ")") }
        function setHoleSize(v) { camera.log("sgbm.setHoleSize(" + v + ")") }
        function setHoleMin(v) { camera.log("sgbm.setHoleMin(" + v + ")") }
        function setHoleMax(v) { camera.log("sgbm.setHoleMax(" + v + ")") }
        function setCenterAvgWidth(v) { camera.log("sgbm.setCenterAvgWidth(" + v + ")") }
        function setCenterAvgHeight(v) { camera.log("sgbm.setCenterAvgHeight(" + v + ")") }
    }
    property var slam: FakeSlam { camera: camera; name: "slam"; enabled: true }
    property var edge: FakeSlam { camera: camera; name: "edge"; enabled: false }
    property var planes: QtObject {
        function clearTofPlanes() { camera.log("planes.clearTofPlanes()") }
        function clearStereoPlanes() { camera.log("planes.clearStereoPlanes()") }
    }
}
