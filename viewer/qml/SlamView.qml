import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Scene3D 2.15
import Qt.labs.settings 1.1
import Trajectory 1.0

// The SLAM view of one device: the host ("Mixed") or on-device ("Edge") SLAM values, their paths
// and the 3-D scene, with the map and reset controls.
DisplayItem {
    id: root

    property var camera: null
    // Set by the device page: host path length, plane source (0 host ToF, 1 host stereo, 2 edge
    // ToF, 3 edge stereo), whether that source is drawn, and whether the two small views show.
    property int slamPathSize: 5000
    property int planesSource: 0
    property bool planesSourceEnabled: true
    property bool multiSlamShow: true

    // 0 "Edge", 1 "Mixed", 2 "Both".
    property int source: 1
    readonly property var slam: camera ? camera.slam : null
    readonly property var edge: camera ? camera.edge : null
    readonly property var shown: source === 0 ? edge : slam
    readonly property bool hostShown: source === 1 || source === 2
    readonly property bool edgeShown: source === 0 || source === 2
    // The renderer is a software rasteriser: the scene draws without multisampling and with
    // lighter small views.
    readonly property bool softwareRenderer: typeof softwareGl !== "undefined" && softwareGl

    property bool slamResetting: false
    property bool edgeResetting: false
    property int slamPathCount: 0
    property int edgePathCount: 0
    readonly property int edgePathSize: 100000

    // The 3-D scene (SlamScene): it exists only while the view is switched on and has a size,
    // so that hidden views of the device page run no 3-D engine.
    readonly property var scene: sceneLoader.item ? sceneLoader.item.scene : null
    // The host and device paths, kept here so that they outlive the scene.
    property Trajectory slamPath: Trajectory { limit: root.slamPathSize }
    property Trajectory edgePath: Trajectory { limit: root.edgePathSize }

    function drawPaths() {
        if (root.scene) {
            root.scene.drawSlamPath();
            root.scene.drawEdgePath();
        }
        root.wakeScene();
    }

    // The 3-D view draws at every frame while something in its scene changes. A second after the
    // last change (none while the free view's camera is in the user's hands) its picture is taken
    // and shown in its place, and its 3-D engine is let go: an idle view draws no frames (a hidden
    // Scene3D still asks for every one). The next change builds the scene again.
    // The grabbed picture lives in the grab result, which goes with the 3-D view it was taken of:
    // the view is let go only once the still picture has loaded it.
    property bool sceneStill: false
    property bool sceneStillPending: false
    property var sceneStillGrab: null
    function wakeScene() {
        sceneIdle.restart();
        sceneStillPending = false;
        sceneStill = false;
        stillPicture.source = "";
        sceneStillGrab = null;
    }
    function stillScene() {
        var scene3d = sceneLoader.item;
        if (!scene3d || freeViewBox.checked)
            return;
        scene3d.grabToImage(function(result) {
            // A change since the grab was asked for keeps the 3-D view.
            if (sceneIdle.running)
                return;
            root.sceneStillGrab = result;
            root.sceneStillPending = true;
            stillPicture.source = result.url;
            if (stillPicture.status === Image.Ready)
                root.showStillPicture();
        });
    }
    function showStillPicture() {
        if (!sceneStillPending)
            return;
        sceneStillPending = false;
        sceneStill = true;
    }
    Timer { id: sceneIdle; interval: 1000; running: true; onTriggered: root.stillScene() }
    onWidthChanged: wakeScene()
    onHeightChanged: wakeScene()
    onSourceChanged: wakeScene()
    onVisibleChanged: wakeScene()
    onActiveChanged: wakeScene()
    onCameraChanged: wakeScene()
    onPlanesSourceChanged: wakeScene()
    onPlanesSourceEnabledChanged: wakeScene()
    onSmallViewsShownChanged: wakeScene()
    onSmallViewTopChanged: wakeScene()
    onSmallViewSizeChanged: wakeScene()

    // Which camera each of the main and the two small views shows (0 the one behind the device, 1
    // and 2 the fixed ones), kept over a rebuilt scene: a click on a small view swaps its camera
    // with the main view's.
    property var viewCameras: [0, 1, 2]
    function applyViewCameras() {
        if (!root.scene)
            return;
        var selectors = [root.scene.viewCam, root.scene.viewCam2, root.scene.viewCam3];
        var cameras = root.scene.cameras;
        for (var i = 0; i < 3; ++i)
            selectors[i].camera = cameras[root.viewCameras[i]];
    }
    function swapWithMain(small) {
        wakeScene();
        var order = root.viewCameras.slice();
        var c = order[0];
        order[0] = order[small];
        order[small] = c;
        root.viewCameras = order;
        applyViewCameras();
    }
    Connections {
        target: root.slam
        function onMatrixChanged() { root.wakeScene(); }
    }
    Connections {
        target: root.edge
        function onMatrixChanged() { root.wakeScene(); }
    }
    Connections {
        target: root.camera ? root.camera.planes : null
        // A device object may hold another kind of plane model there.
        ignoreUnknownSignals: true
        function onTofPlanesChanged() { root.wakeScene(); }
        function onStereoPlanesChanged() { root.wakeScene(); }
    }
    Connections {
        target: root.camera ? root.camera.edgePlanes : null
        // A device object may hold another kind of plane model there.
        ignoreUnknownSignals: true
        function onTofPlanesChanged() { root.wakeScene(); }
        function onStereoPlanesChanged() { root.wakeScene(); }
    }
    Connections {
        target: root.shown ? root.shown.position : null
        function onVectorChanged() { root.wakeScene(); }
    }
    Connections {
        target: root.camera && root.camera.map ? root.camera.map.pointCloud : null
        function onUpdate() { root.wakeScene(); }
    }
    // The free view's camera, moved by the mouse.
    Connections {
        target: root.scene ? root.scene.viewCam.camera : null
        function onPositionChanged() { root.wakeScene(); }
        function onViewCenterChanged() { root.wakeScene(); }
        function onUpVectorChanged() { root.wakeScene(); }
    }

    property bool mapSaved: false
    property bool mapLoaded: false

    showPathButton: true

    function appendPose(path, vector, count) {
        path.append(vector);
        return count + 1;
    }

    // Empties the host path ("Online loop closure" restarts the host SLAM).
    function clearPath() {
        root.slamPath.clear();
        root.drawPaths();
    }

    function clearPaths() {
        if (hostShown) {
            root.slamPath.clear();
        }
        if (edgeShown) {
            root.edgePath.clear();
        }
        root.drawPaths();
    }

    function resetSources() {
        if (hostShown && slam) {
            slam.reset();
            slamResetting = true;
        }
        if (edgeShown && edge) {
            edge.reset();
            edgeResetting = true;
        }
        clearPaths();
    }

    function showNotice(text) {
        notice.text = text;
        notice.open();
    }

    function selectSource(index) {
        if (!camera)
            return;
        if (index === 0) {
            if (slam) slam.enabled = false;
            if (edge) {
                edge.enabled = true;
                edge.control(true);
            }
        } else if (index === 1) {
            if (slam) slam.enabled = true;
            if (edge) edge.enabled = false;
            if (slam) slam.control(true);
        }
    }

    Connections {
        target: root.slam ? root.slam.position : null
        function onVectorChanged(vector) {
            if (root.slamResetting) {
                if (vector.x === 0 && vector.y === 0 && vector.z === 0)
                    return;
                root.slamResetting = false;
            }
            root.slamPathCount = root.appendPose(root.slamPath, vector, root.slamPathCount);
            if (root.slamPathCount % 50 === 0 && root.scene)
                root.scene.drawSlamPath();
        }
    }
    Connections {
        target: root.edge ? root.edge.position : null
        function onVectorChanged(vector) {
            if (root.edgeResetting) {
                if (vector.x === 0 && vector.y === 0 && vector.z === 0)
                    return;
                root.edgeResetting = false;
            }
            root.edgePathCount = root.appendPose(root.edgePath, vector, root.edgePathCount);
            if (root.edgePathCount % 50 === 0 && root.scene)
                root.scene.drawEdgePath();
        }
    }
    Connections {
        target: root.slam
        function onLoopClosureFinished() { busy.running = false; }
        function onSessionRestarted() {
            root.slamResetting = true;
            root.slamPath.clear();
            root.drawPaths();
        }
    }
    Connections {
        target: root.edge
        function onLoopClosureFinished() { busy.running = false; }
    }

    Settings {
        category: "SlamView"
        property alias freeView: freeViewBox.checked
        property alias displayPlanes: planesBox.checked
    }

    Component.onCompleted: freeViewBox.checked = false

    Loader {
        id: sceneLoader
        anchors.fill: parent
        // A hidden view of the device page is 0 by 0, which no framebuffer can take.
        active: root.active && root.visible && root.width > 0 && root.height > 0 && !root.sceneStill
        onLoaded: {
            root.applyViewCameras();
            root.drawPaths();
        }
        sourceComponent: Component {
        Scene3D {
            id: scene3d
            objectName: "slamScene3d"
            property alias scene: scene
            aspects: ["input", "logic"]
            multisample: !root.softwareRenderer
            focus: freeViewBox.checked

            SlamScene {
                id: scene
                objectName: "slamScene"
                slamPath: root.slamPath
                edgePath: root.edgePath
                width: scene3d.width
                position: root.shown ? root.shown.position.vector : Qt.vector3d(0, 0, 0)
                orientation: root.shown ? root.shown.orientation.quaternion : Qt.quaternion(0, 0, 0, 1)
                matrix: root.shown ? root.shown.matrix : Qt.matrix4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1)
                viewVector: root.shown ? root.shown.orientation.viewVector : Qt.vector3d(0, 0, 1)
                viewCenter: root.shown ? root.shown.orientation.viewCenter(root.shown.position.vector, root.shown.orientation.viewVector)
                                       : Qt.vector3d(0, 0, 1)
                cameraMatrixFromSlam: root.slam ? root.slam.matrix : Qt.matrix4x4()
                cameraMatrixFromEdge: root.edge ? root.edge.matrix : Qt.matrix4x4()
                displaySlamCamera: root.hostShown
                displayEdgeCamera: root.edgeShown
                pointCloud: root.camera && root.camera.map ? root.camera.map.pointCloud : null
                poses: root.camera && root.camera.map ? root.camera.map.poses : []
                planes: {
                    if (!root.planesSourceEnabled || !planesBox.checked || !root.camera)
                        return [];
                    var model = root.planesSource < 2 ? root.camera.planes : root.camera.edgePlanes;
                    if (!model)
                        return [];
                    return root.planesSource % 2 === 0 ? model.tofPlanes : model.stereoPlanes;
                }
                displayMap: mapSwitch.checked
                freeView: freeViewBox.checked
                multiView: root.smallViewsShown
                softwareGl: root.softwareRenderer
                secondViewRect: Qt.rect(swapSecond.x / root.width, swapSecond.y / root.height,
                                        swapSecond.width / root.width, swapSecond.height / root.height)
                thirdViewRect: Qt.rect(swapThird.x / root.width, swapThird.y / root.height,
                                       swapThird.width / root.width, swapThird.height / root.height)
            }
        }
        }
    }

    // The two small views, squares side by side in the header's free band between the value
    // panel (with its source buttons) and the view's buttons, below the rate when it sits there
    // and above the map controls; left out when the band is too small for them.
    readonly property real bandLeft: valueArea.x + Math.max(valueArea.width, sourceRow.width) + 5
    readonly property real bandRight: root.buttonsLeft - 5
    readonly property real smallViewTop: rateLabel.fits ? rateLabel.y + rateLabel.height + 4 : 5
    readonly property real smallViewSize: Math.min(root.width / 5, (bandRight - bandLeft - 5) / 2,
                                                   (rateLabel.fits ? rightColumn.y : rateLabel.y) - 5 - smallViewTop)
    readonly property bool smallViewsShown: root.multiSlamShow && smallViewSize >= 40

    Image {
        id: stillPicture
        objectName: "slamStillPicture"
        anchors.fill: parent
        visible: root.sceneStill
        cache: false
        onStatusChanged: if (status === Image.Ready) root.showStillPicture()
    }

    // Square areas over the two small views: a click swaps the main camera with theirs.
    MouseArea {
        id: swapSecond
        objectName: "swapSecond"
        visible: root.smallViewsShown
        x: root.bandLeft
        y: root.smallViewTop
        width: Math.max(0, root.smallViewSize)
        height: width
        onClicked: root.swapWithMain(1)
        onDoubleClicked: root.doubleClicked()
    }
    MouseArea {
        id: swapThird
        objectName: "swapThird"
        visible: root.smallViewsShown
        x: swapSecond.x + swapSecond.width + 5
        y: swapSecond.y
        width: swapSecond.width
        height: width
        onClicked: root.swapWithMain(2)
        onDoubleClicked: root.doubleClicked()
    }

    Label {
        id: rateLabel
        objectName: "slamRate"
        // Beside the value panel's source buttons, or at the bottom when the header row is full.
        readonly property bool fits: root.bandLeft + implicitWidth < root.bandRight
        x: fits ? root.bandLeft : rightColumn.x
        y: fits ? 5 : rightColumn.y - height - 4
        color: "white"
        text: "[SLAM]  @" + (root.shown ? root.shown.dataFrameRate.toFixed(0) : "0") + "fps"
        // A host SLAM delivering over 600 poses a second is restarted.
        onTextChanged: {
            if (root.shown && root.slam && root.shown === root.slam && root.shown.dataFrameRate > 600) {
                console.log("dataframe too big");
                root.slam.control(false);
                root.slam.control(true);
            }
        }
    }

    // The value panel scrolls when the view is too small for it beside the map controls.
    readonly property bool narrow: valuePanel.width + rightColumn.width + 30 > width
    Flickable {
        id: valueArea
        objectName: "slamValueArea"
        x: 5
        y: 5
        width: valuePanel.width
        // Down to the map controls when narrow, and to the rate when it sits above them (beside
        // the source buttons it is above this area, not below).
        readonly property real bottomLimit: !root.narrow ? root.height
                                            : rateLabel.fits ? rightColumn.y
                                            : Math.min(rightColumn.y, rateLabel.y)
        height: Math.max(0, Math.min(valuePanel.height, bottomLimit - 10))
        contentHeight: valuePanel.height
        clip: true
        interactive: contentHeight > height
    Column {
        id: valuePanel
        objectName: "slamValuePanel"
        spacing: 4
        width: 220

        Row {
            id: sourceRow
            spacing: 2
            ButtonGroup { id: sourceGroup }
            Repeater {
                model: [qsTr("Edge"), qsTr("Mixed"), qsTr("Both")]
                delegate: Button {
                    objectName: "source" + index
                    text: modelData
                    checkable: true
                    checked: index === 1
                    visible: index !== 2 || (typeof advanced !== "undefined" && advanced)
                    ButtonGroup.group: sourceGroup
                    onClicked: {
                        root.source = index;
                        root.selectSource(index);
                    }
                    onPressAndHold: valueColumn.visible = !valueColumn.visible
                }
            }
        }

        Column {
            id: valueColumn
            spacing: 2
            Row {
                spacing: 6
                Rectangle {
                    objectName: "statusLamp"
                    width: 14
                    height: 14
                    radius: 7
                    anchors.verticalCenter: parent.verticalCenter
                    color: {
                        if (!root.shown)
                            return "orange";
                        var c = Math.max(0, Math.min(1, root.shown.confidence));
                        return c < 0.5 ? Qt.rgba(1, 2 * c, 0, 1) : Qt.rgba(2 * (1 - c), 1, 0, 1);
                    }
                }
                Label { objectName: "slamStatus"; color: "white"; text: root.shown && root.shown.lost ? qsTr("Lost") : "" }
            }
            Label { color: "white"; text: qsTr("Position (m):") }
            Label {
                objectName: "positionText"
                color: "white"
                text: root.shown ? root.shown.position.x.toFixed(3) + ", " + root.shown.position.y.toFixed(3) + ", "
                                   + root.shown.position.z.toFixed(3)
                                 : ""
            }
            Label { color: "white"; text: qsTr("Orientation (deg):") }
            Label {
                color: "white"
                text: root.shown ? root.shown.orientation.roll.toFixed(1) + ", " + root.shown.orientation.pitch.toFixed(1)
                                   + ", " + root.shown.orientation.yaw.toFixed(1)
                                 : ""
            }
            Label {
                objectName: "distanceText"
                color: "white"
                text: qsTr("Distance:") + " " + (root.shown ? root.shown.distance.toFixed(2) : "0.00") + "m"
            }
            Label {
                color: "white"
                text: qsTr("Points:") + " " + (root.hostShown && root.camera && root.camera.map
                                               ? root.camera.map.pointCount : " - ")
            }
            Row {
                spacing: 4
                Button { text: qsTr("Clear"); onClicked: root.clearPaths() }
                Button { objectName: "resetButton"; text: qsTr("Reset"); onClicked: root.resetSources() }
            }
            Flow {
                width: valuePanel.width
                CheckBox { id: freeViewBox; objectName: "freeView"; text: qsTr("Free view"); onCheckedChanged: root.wakeScene() }
                CheckBox { id: mapSwitch; objectName: "mapSwitch"; text: qsTr("Map"); checked: true; onCheckedChanged: root.wakeScene() }
                CheckBox { id: planesBox; objectName: "planesSwitch"; text: qsTr("Planes"); checked: true; onCheckedChanged: root.wakeScene() }
            }
        }
    }
    }

    // The right-hand column: the map controls.
    ColumnLayout {
        id: rightColumn
        objectName: "mapControls"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 4

        RowLayout {
            visible: root.source === 1
            Label { color: "white"; text: qsTr("SLAM mode:") }
            Label {
                objectName: "slamMode"
                color: "white"
                text: root.mapSaved || root.mapLoaded ? qsTr("Loop Closure") : qsTr("Visual Odometry")
            }
            BusyIndicator { id: busy; objectName: "saveBusy"; running: false; implicitWidth: 24; implicitHeight: 24 }
        }
        // The two map buttons side by side, or one above the other when the view is too
        // narrow for their texts.
        GridLayout {
            visible: root.source === 1
            columns: saveMap.implicitWidth + loadMap.implicitWidth + columnSpacing <= root.width - 20 ? 2 : 1
            Button {
                id: saveMap
                objectName: "saveMap"
                text: root.mapSaved ? qsTr("Create map") : qsTr("Save map")
                enabled: root.slam !== null && !root.mapLoaded && !busy.running
                ToolTip.visible: hovered
                ToolTip.text: root.mapSaved ? qsTr("Create map and switch to visual odometry")
                                            : qsTr("Save map and swicth to loop closure,map path=")
                                              + (root.slam ? root.slam.getMapPath() : "")
                onClicked: {
                    if (!root.mapSaved) {
                        busy.running = true;
                        root.slam.loopClosure();
                        root.mapSaved = true;
                        root.showNotice(qsTr("Save map successful"));
                    } else {
                        root.slam.visualOdometry();
                        root.mapSaved = false;
                        root.showNotice(qsTr("Create map successful"));
                    }
                }
            }
            Button {
                id: loadMap
                objectName: "loadMap"
                text: root.mapLoaded ? qsTr("Stop Load Map") : qsTr("Load map")
                enabled: root.slam !== null && !root.mapSaved
                ToolTip.visible: hovered
                ToolTip.text: root.mapLoaded ? qsTr("Stop load map and switch to visual odometry")
                                             : qsTr("Load map and switch to loop closure, map path=")
                                               + (root.slam ? root.slam.getMapPath() : "")
                onClicked: {
                    if (!root.mapLoaded) {
                        root.slam.visualOdometry();
                        if (root.slam.loadMap()) {
                            root.mapLoaded = true;
                            root.showNotice(qsTr("Load map successful"));
                        } else {
                            root.showNotice(qsTr("Load map fail"));
                        }
                    } else {
                        root.mapLoaded = false;
                        root.slam.visualOdometry();
                        root.showNotice(qsTr("Stop load map successful"));
                    }
                }
            }
        }
        Label {
            objectName: "localized"
            visible: root.source === 1 && root.mapLoaded
            color: "white"
            text: qsTr("localized:  ") + (root.slam ? root.slam.localizedPercent : 0) + " %"
        }
        RowLayout {
            visible: root.source === 0
            enabled: false
            Label { color: "white"; text: qsTr("SLAM mode:") }
            Button { text: qsTr("Loop Closure"); onClicked: if (root.edge) root.edge.loopClosure() }
            Button { text: qsTr("VIO"); onClicked: if (root.edge) root.edge.visualOdometry() }
        }
    }

    // The plane source page, kept hidden.
    Column {
        visible: false
        Label { text: qsTr("Planes source:") }
        ComboBox {
            id: planeChoice
            model: [qsTr("Host - TOF"), qsTr("Host - Stereo"), qsTr("Edge - TOF"), qsTr("Edge - Stereo")]
        }
        Button {
            text: qsTr("Clear planes")
            onClicked: {
                var model = planeChoice.currentIndex < 2 ? (root.camera ? root.camera.planes : null)
                                                         : (root.camera ? root.camera.edgePlanes : null);
                if (!model)
                    return;
                if (planeChoice.currentIndex % 2 === 0)
                    model.clearTofPlanes();
                else
                    model.clearStereoPlanes();
            }
        }
    }

    Popup {
        id: notice
        objectName: "slamNotice"
        property alias text: noticeText.text
        x: (root.width - width) / 2
        y: root.height - height - 60
        modal: false
        closePolicy: Popup.NoAutoClose
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300 } }
        onOpened: noticeTimer.restart()
        Label { id: noticeText; color: "white" }
        Timer { id: noticeTimer; interval: 2000; onTriggered: notice.close() }
    }
}
