import QtQuick 2.12
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0
import Qt.labs.platform 1.1 as Platform

// The page of one device: a drawer with one section per stream and the presets of all settings,
// and a content area that shows the active views as a grid or as one large view with small ones.
Item {
    id: root
    property var camera: null
    property real topMargin: 0
    property alias cameraDrawer: drawer
    readonly property bool landscape: width > height
    property real rcScale: 0.9
    // 0 grid, 1 one large view beside a column of small ones.
    property int layoutMode: 0

    // ---- persistent settings -------------------------------------------------------------
    Settings { id: viewSettings; category: "CameraView" }
    Settings { id: defaultSettings; category: "defaultSettings" }
    Instantiator {
        id: slotSettings
        model: 10
        delegate: Settings { category: "preferSettings" + (index + 1) }
    }
    Settings { id: windowSettings; category: "Settings" }

    function slot(k) { return slotSettings.objectAt(k - 1) }

    function openDrawer() { drawer.open() }
    function closeDrawer() { drawer.close() }
    // Open or on its way: the drawer opened at creation keeps `opened` false.
    function drawerOpened() { return drawer.visible }

    // Preset keys: key, default, control reader, control writer. A boolean is stored as "true"
    // or as the empty text.
    readonly property var presetKeys: [
        { key: "imuMode", def: 1, get: function() { return imuModeBox.currentIndex }, set: function(v) { imuModeBox.currentIndex = Number(v) } },
        { key: "stereoUVCmode", def: 4, get: function() { return uvcModeBox.currentIndex }, set: function(v) { uvcModeBox.currentIndex = Number(v) } },
        { key: "bSlamPlaneSources", def: false, bool: true, get: function() { return planesSourceBox.checked }, set: function(v) { planesSourceBox.checked = v } },
        { key: "iSlamPlanesSource", def: 0, get: function() { return planesSourceList.currentIndex }, set: function(v) { planesSourceList.currentIndex = Number(v) } },
        { key: "tofShowdepth", def: false, bool: true, get: function() { return tofShowDepthSwitch.checked }, set: function(v) { tofShowDepthSwitch.checked = v } },
        { key: "tofAvgPX", def: false, bool: true, get: function() { return tofAvgSwitch.checked }, set: function(v) { tofAvgSwitch.checked = v } },
        { key: "tofColorize", def: 0, get: function() { return tofColorBox.currentIndex }, set: function(v) { tofColorBox.currentIndex = Number(v) } },
        { key: "tofMaximaldistance", def: 1.0, get: function() { return tofMaxSlider.value }, set: function(v) { tofMaxSlider.value = Number(v) } },
        { key: "tofMinimumdistance", def: 0.1, get: function() { return tofMinSlider.value }, set: function(v) { tofMinSlider.value = Number(v) } },
        { key: "tofFramerate", def: 15, get: function() { return tofFramerateSlider.value }, set: function(v) { tofFramerateSlider.value = Number(v) } },
        { key: "tofDistanceMode", def: 1, get: function() { return tofDistanceBox.currentIndex }, set: function(v) { tofDistanceBox.currentIndex = Number(v) } },
        { key: "tofFrequency", def: 0, get: function() { return tofFrequencyBox.currentIndex }, set: function(v) { tofFrequencyBox.currentIndex = Number(v) } },
        { key: "tofResolution", def: 0, get: function() { return tofResolutionBox.currentIndex }, set: function(v) { tofResolutionBox.currentIndex = Number(v) } },
        { key: "tofFps", def: 5, get: function() { return tofFpsBox.currentIndex }, set: function(v) { tofFpsBox.currentIndex = Number(v) } },
        { key: "tofSonyTofMode", def: 0, get: function() { return tofModeBox.currentIndex }, set: function(v) { tofModeBox.currentIndex = Number(v) } },
        { key: "rgbResolution", def: 0, get: function() { return rgbResolutionBox.currentIndex }, set: function(v) { rgbResolutionBox.currentIndex = Number(v) } },
        { key: "rgbFramerate", def: 30, get: function() { return rgbFramerateSlider.value }, set: function(v) { rgbFramerateSlider.value = Number(v) } },
        { key: "sgbmDewarp", def: true, bool: true, get: function() { return sgbmDewarpSwitch.checked }, set: function(v) { sgbmDewarpSwitch.checked = v } },
        { key: "sgbmAvgPX", def: false, bool: true, get: function() { return sgbmAvgSwitch.checked }, set: function(v) { sgbmAvgSwitch.checked = v } },
        { key: "sgbmDepth", def: true, bool: true, get: function() { return sgbmDepthSwitch.checked }, set: function(v) { sgbmDepthSwitch.checked = v } },
        { key: "sgbmFillholes", def: true, bool: true, get: function() { return sgbmFillholesSwitch.checked }, set: function(v) { sgbmFillholesSwitch.checked = v } },
        { key: "sgbmShowdepth", def: false, bool: true, get: function() { return sgbmShowDepthSwitch.checked }, set: function(v) { sgbmShowDepthSwitch.checked = v } },
        { key: "sgbmResolution", def: 0, get: function() { return sgbmResolutionBox.currentIndex }, set: function(v) { sgbmResolutionBox.currentIndex = Number(v) } },
        { key: "sgbmZoom", def: 100, get: function() { return sgbmZoomBox.value }, set: function(v) { sgbmZoomBox.value = Number(v) } },
        { key: "sgbmbaseline", def: 80, get: function() { return sgbmBaselineBox.value }, set: function(v) { sgbmBaselineBox.value = Number(v) } },
        { key: "sgbmFOV", def: 96, get: function() { return sgbmFovBox.value }, set: function(v) { sgbmFovBox.value = Number(v) } },
        { key: "sgbmConfidence", def: 230, get: function() { return sgbmConfidenceBox.value }, set: function(v) { sgbmConfidenceBox.value = Number(v) } },
        { key: "sgbmMode", def: 0, get: function() { return sgbmModeBox.value }, set: function(v) { sgbmModeBox.value = Number(v) } },
        { key: "sgbmMaxDistance", def: 8000, get: function() { return sgbmMaxDistanceBox.value }, set: function(v) { sgbmMaxDistanceBox.value = Number(v) } },
        { key: "sgbmMinDistance", def: 100, get: function() { return sgbmMinDistanceBox.value }, set: function(v) { sgbmMinDistanceBox.value = Number(v) } },
        { key: "sgbmHolesize", def: 0, get: function() { return sgbmHoleSizeBox.value }, set: function(v) { sgbmHoleSizeBox.value = Number(v) } },
        { key: "sgbmHolemin", def: 500, get: function() { return sgbmHoleMinBox.value }, set: function(v) { sgbmHoleMinBox.value = Number(v) } },
        { key: "sgbmHolemax", def: 10000, get: function() { return sgbmHoleMaxBox.value }, set: function(v) { sgbmHoleMaxBox.value = Number(v) } },
        { key: "sgbmAvgPXWidth", def: 50, get: function() { return sgbmAvgWidthBox.value }, set: function(v) { sgbmAvgWidthBox.value = Number(v) } },
        { key: "sgbmAvgPXHeight", def: 50, get: function() { return sgbmAvgHeightBox.value }, set: function(v) { sgbmAvgHeightBox.value = Number(v) } },
        { key: "menuAutoClose", def: true, bool: true, get: function() { return menuAutoCloseBox.checked }, set: function(v) { menuAutoCloseBox.checked = v } },
        { key: "multiSlamShow", def: true, bool: true, get: function() { return multiSlamBox.checked }, set: function(v) { multiSlamBox.checked = v } }
    ]

    function storedBool(v) { return v === true || v === "true" }

    // Entry 0 applies the defaults, entry k + 1 the values of slot k.
    function applyPreset(entry) {
        if (entry < 0)
            return
        var store = entry === 0 ? defaultSettings : slot(entry)
        for (var i = 0; i < presetKeys.length; ++i) {
            var p = presetKeys[i]
            var fallback = p.def
            if (entry > 0 && p.key === "bSlamPlaneSources")
                fallback = true
            if (entry > 0 && p.key === "sgbmResolution" && camera && camera.sgbm)
                fallback = camera.sgbm.resolution
            var v = store.value(p.key, fallback)
            if (v === undefined || v === null)
                v = fallback
            p.set(p.bool ? storedBool(v) : v)
        }
    }

    function savePreset(name) {
        if (presetModel.count >= 11)
            return
        var k = presetModel.count
        var store = slot(k)
        for (var i = 0; i < presetKeys.length; ++i) {
            var p = presetKeys[i]
            var v = p.get()
            store.setValue(p.key, p.bool ? (v ? "true" : "") : v)
        }
        store.setValue("isAdd", 1)
        store.setValue("name", name)
        presetModel.append({ name: name })
        presetBox.currentIndex = presetModel.count - 1
    }

    function deletePreset() {
        var current = presetBox.currentIndex
        if (current <= 0)
            return
        var used = presetModel.count - 1
        for (var s = current; s < used; ++s) {
            var to = slot(s)
            var from = slot(s + 1)
            for (var i = 0; i < presetKeys.length; ++i)
                to.setValue(presetKeys[i].key, from.value(presetKeys[i].key, presetKeys[i].def))
            to.setValue("isAdd", from.value("isAdd", 0))
            to.setValue("name", from.value("name", "Not Set"))
        }
        slot(used).setValue("isAdd", 0)
        presetModel.remove(current)
        if (presetBox.currentIndex >= presetModel.count)
            presetBox.currentIndex = presetModel.count - 1
    }

    ListModel {
        id: presetModel
        ListElement { name: "Default" }
    }

    // ---- content area ----------------------------------------------------------------------
    property var idleViews: []
    property var largeViews: []
    property var sideViews: []
    property var pendingLarge: null

    // A new request supersedes a distribution still to come, which would otherwise run between
    // the two steps of the new arrangement and spend a view maximised meanwhile.
    function requestArrangement() {
        distributeTimer.stop()
        collectTimer.restart()
    }

    function setLayoutMode(m) {
        layoutMode = m
        viewSettings.setValue("mode", m)
        requestArrangement()
    }

    function gridColumns(count) {
        if (count > 4)
            return landscape ? 3 : 2
        if (count < 2)
            return 1
        if (count > 2)
            return 2
        return landscape ? 2 : 1
    }

    Timer {
        id: collectTimer
        interval: 10
        onTriggered: {
            root.idleViews = root.idleViews.concat(root.largeViews, root.sideViews)
            root.largeViews = []
            root.sideViews = []
            distributeTimer.restart()
        }
    }

    Timer {
        id: distributeTimer
        interval: 10
        onTriggered: root.distribute()
    }

    function distribute() {
        var idle = idleViews.slice()
        var large = []
        var side = []
        // A view maximised from the grid is placed large straight away, in the SLAM view's stead:
        // moving a 3-D scene out of the large area before it drew its first frame can stall the
        // scene's frame loop.
        var wanted = pendingLarge && pendingLarge.active ? pendingLarge : slamView
        pendingLarge = null
        for (var i = idle.length - 1; i >= 0; --i) {
            var v = idle[i]
            if (!v.active)
                continue
            idle.splice(i, 1)
            if (layoutMode === 1 && v === wanted) {
                v.minimized = false
                large.push(v)
            } else {
                v.minimized = layoutMode === 1
                side.unshift(v)
            }
        }
        if (layoutMode === 1 && large.length === 0 && side.length > 0) {
            var first = side.shift()
            first.minimized = false
            large.push(first)
        }
        idleViews = idle
        largeViews = large
        sideViews = side
        place()
    }

    function makeLarge(v) {
        var pos = sideViews.indexOf(v)
        if (pos < 0)
            return
        var side = sideViews.slice()
        var large = largeViews.slice()
        side.splice(pos, 1)
        v.minimized = false
        large.push(v)
        if (large.length === 2) {
            var former = large.shift()
            former.minimized = true
            side.splice(pos, 0, former)
        }
        largeViews = large
        sideViews = side
        place()
    }

    function place() {
        for (var i = 0; i < idleViews.length; ++i) {
            idleViews[i].parent = idleArea
            idleViews[i].visible = false
        }
        if (layoutMode === 0) {
            var n = sideViews.length
            var cols = gridColumns(n)
            var rows = Math.max(1, Math.ceil(n / cols))
            for (var j = 0; j < n; ++j) {
                var g = sideViews[j]
                g.parent = gridArea
                g.modelIndex = j
                g.x = (j % cols) * gridArea.width / cols
                g.y = Math.floor(j / cols) * gridArea.height / rows
                g.width = gridArea.width / cols
                g.height = gridArea.height / rows
                g.visible = true
            }
            return
        }
        for (var l = 0; l < largeViews.length; ++l) {
            var big = largeViews[l]
            big.parent = largeArea
            big.x = 0
            big.y = 0
            big.width = largeArea.width
            big.height = largeArea.height
            big.visible = true
        }
        var cellW = sideFlick.width
        var cellH = cellW * 480 / 640
        for (var s = 0; s < sideViews.length; ++s) {
            var small = sideViews[s]
            small.parent = sideFlick.contentItem
            small.modelIndex = s
            small.x = 0
            small.y = s * cellH
            small.width = cellW
            small.height = cellH
            small.visible = true
        }
        sideFlick.contentHeight = sideViews.length * cellH
    }

    function onViewMaximize(v) {
        if (layoutMode === 0 || v.minimized) {
            setLayoutMode(1)
            pendingLarge = v
        } else {
            setLayoutMode(0)
        }
    }

    function showNotice(view) {
        view.imgPopup.imgText = qsTr("Save image to: ") + view.path
        view.imgPopup.open()
    }

    // The snapshot goes to the device chosen in the window's device selector.
    function saveViewImage(view, name) {
        var device = view.selectedCamera() || camera
        if (!device)
            return
        view.path = device.saveImages(name)
        showNotice(view)
    }

    Item {
        id: content
        objectName: "contentArea"
        x: drawer.position * drawer.width
        width: root.width - x
        height: root.height
        onWidthChanged: root.place()
        onHeightChanged: root.place()

        Item { id: idleArea; visible: false; anchors.fill: parent }
        Item {
            id: gridArea
            objectName: "gridArea"
            anchors.fill: parent
            visible: root.layoutMode === 0
        }
        SplitView {
            id: split
            anchors.fill: parent
            orientation: Qt.Horizontal
            visible: root.layoutMode === 1
            Item {
                id: largeArea
                objectName: "largeArea"
                SplitView.preferredWidth: content.width * 0.8
                SplitView.fillWidth: true
                onWidthChanged: root.place()
                onHeightChanged: root.place()
            }
            Flickable {
                id: sideFlick
                objectName: "sideColumn"
                SplitView.minimumWidth: 150
                SplitView.preferredWidth: content.width * 0.2
                clip: true
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: ScrollBar {}
                onWidthChanged: root.place()
            }
        }
    }

    // ---- the views -------------------------------------------------------------------------
    ImuView {
        id: imuView
        objectName: "imuView"
        active: imuSwitch.checked
        camera: imuSwitch.checked ? root.camera : null
    }
    StereoView {
        id: stereoView
        objectName: "stereoView"
        active: stereoSwitch.checked
        camera: stereoSwitch.checked ? root.camera : null
        showSaveImageButton: true
        onResolutionIndexChanged: if (resolutionIndex === 1 && slamSwitch.checked) slamSwitch.checked = false
        onWidthChanged: if (root.camera && root.camera.stereo) root.camera.stereo.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.stereo) root.camera.stereo.setViewSize(width, height)
        onSaveImage: root.saveViewImage(stereoView, "stereo")
    }
    RgbView {
        id: rgbView
        objectName: "rgbView"
        active: rgbSwitch.checked
        camera: rgbSwitch.checked ? root.camera : null
        showSaveImageButton: true
        onWidthChanged: if (root.camera && root.camera.rgb) root.camera.rgb.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.rgb) root.camera.rgb.setViewSize(width, height)
        onSaveImage: root.saveViewImage(rgbView, "rgb")
    }
    RgbView {
        id: rgb2View
        objectName: "rgb2View"
        active: rgb2Switch.checked
        camera: rgb2Switch.checked ? root.camera : null
        rgbImg: camera && camera.rgb ? camera.rgb.image2 : null
        rgbName: "[RGB2]"
        onWidthChanged: if (root.camera && root.camera.rgb) root.camera.rgb.setView2Size(width, height)
        onHeightChanged: if (root.camera && root.camera.rgb) root.camera.rgb.setView2Size(width, height)
    }
    RgbdView {
        id: rgbdView
        objectName: "rgbdView"
        active: rgbdSwitch.checked && !(camera && camera.rgbd && !camera.rgbd.enable)
        camera: rgbdSwitch.checked ? root.camera : null
        onWidthChanged: if (root.camera && root.camera.rgbd) root.camera.rgbd.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.rgbd) root.camera.rgbd.setViewSize(width, height)
    }
    TofView {
        id: tofView
        objectName: "tofView"
        active: tofSwitch.checked
        camera: tofSwitch.checked ? root.camera : null
        showSaveImageButton: true
        tofCenterPixelSwitchChecked: tofAvgSwitch.checked
        onWidthChanged: if (root.camera && root.camera.tof) root.camera.tof.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.tof) root.camera.tof.setViewSize(width, height)
        onSaveImage: root.saveViewImage(tofView, "tof")
    }
    IrView {
        id: irView
        objectName: "irView"
        active: tofIrSwitch.checked
        camera: tofIrSwitch.checked ? root.camera : null
        showSaveImageButton: true
        onWidthChanged: if (root.camera && root.camera.tofIr) root.camera.tofIr.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.tofIr) root.camera.tofIr.setViewSize(width, height)
        onSaveImage: root.saveViewImage(irView, "tofIr")
    }
    SgbmView {
        id: sgbmView
        objectName: "sgbmView"
        active: sgbmSwitch.checked
        camera: sgbmSwitch.checked ? root.camera : null
        showSaveImageButton: true
        sgbmCenterPixelSwitchChecked: sgbmAvgSwitch.checked
        onWidthChanged: if (root.camera && root.camera.sgbm) root.camera.sgbm.setViewSize(width, height)
        onHeightChanged: if (root.camera && root.camera.sgbm) root.camera.sgbm.setViewSize(width, height)
        onSaveImage: root.saveViewImage(sgbmView, "sgbm")
    }
    Tof3DView {
        id: tof3dView
        objectName: "tof3dView"
        active: tof3dSwitch.checked
        camera: tof3dSwitch.checked ? root.camera : null
    }
    EyetrackingView {
        id: eyetrackingView
        objectName: "eyetrackingView"
        active: eyetrackingSwitch.checked
        camera: eyetrackingSwitch.checked ? root.camera : null
    }
    SlamView {
        id: slamView
        objectName: "slamView"
        active: slamSwitch.checked
        camera: slamSwitch.checked ? root.camera : null
        showPathButton: true
        planesSource: planesSourceList.currentValue
        planesSourceEnabled: planesSourceBox.checked
        multiSlamShow: multiSlamBox.checked
        slamPathSize: recordTimeBox.currentValue
    }

    readonly property var allViews: [imuView, stereoView, rgbView, rgb2View, rgbdView, tofView, irView,
                                     sgbmView, tof3dView, eyetrackingView, slamView]

    function switchOf(view) {
        var switches = [imuSwitch, stereoSwitch, rgbSwitch, rgb2Switch, rgbdSwitch, tofSwitch, tofIrSwitch,
                        sgbmSwitch, tof3dSwitch, eyetrackingSwitch, slamSwitch]
        return switches[allViews.indexOf(view)]
    }

    function closeSensor(view) {
        var sw = switchOf(view)
        sw.checked = false
        if (!camera)
            return
        if (view === imuView && camera.imu) camera.imu.control(false)
        else if (view === stereoView && camera.stereo) camera.stereo.control(false)
        else if (view === rgbView && camera.rgb) camera.rgb.control(false)
        else if (view === rgb2View && camera.rgb) camera.rgb.control(false, 1)
        else if (view === rgbdView && camera.rgbd) camera.rgbd.control(false)
        else if (view === tofView && camera.tof) camera.tof.control(false)
        else if (view === sgbmView && camera.sgbm) camera.sgbm.control(false)
        else if (view === tof3dView && camera.tof3d) camera.tof3d.control(false)
        else if (view === eyetrackingView && camera.eyetracking) camera.eyetracking.control(false)
        else if (view === slamView) slamControl(false)
    }

    Connections { target: imuView; function onMaximize() { root.onViewMaximize(imuView) } function onCloseSensor() { root.closeSensor(imuView) } function onDoubleClicked() { if (imuView.minimized) root.makeLarge(imuView) } function onImgPressAndHold() { root.showNotice(imuView) } }
    Connections { target: stereoView; function onMaximize() { root.onViewMaximize(stereoView) } function onCloseSensor() { root.closeSensor(stereoView) } function onDoubleClicked() { if (stereoView.minimized) root.makeLarge(stereoView) } function onImgPressAndHold() { root.showNotice(stereoView) } }
    Connections { target: rgbView; function onMaximize() { root.onViewMaximize(rgbView) } function onCloseSensor() { root.closeSensor(rgbView) } function onDoubleClicked() { if (rgbView.minimized) root.makeLarge(rgbView) } function onImgPressAndHold() { root.showNotice(rgbView) } }
    Connections { target: rgb2View; function onMaximize() { root.onViewMaximize(rgb2View) } function onCloseSensor() { root.closeSensor(rgb2View) } function onDoubleClicked() { if (rgb2View.minimized) root.makeLarge(rgb2View) } function onImgPressAndHold() { root.showNotice(rgb2View) } }
    Connections { target: rgbdView; function onMaximize() { root.onViewMaximize(rgbdView) } function onCloseSensor() { root.closeSensor(rgbdView) } function onDoubleClicked() { if (rgbdView.minimized) root.makeLarge(rgbdView) } function onImgPressAndHold() { root.showNotice(rgbdView) } }
    Connections { target: tofView; function onMaximize() { root.onViewMaximize(tofView) } function onCloseSensor() { root.closeSensor(tofView) } function onDoubleClicked() { if (tofView.minimized) root.makeLarge(tofView) } function onImgPressAndHold() { root.showNotice(tofView) } }
    Connections { target: irView; function onMaximize() { root.onViewMaximize(irView) } function onCloseSensor() { root.closeSensor(irView) } function onDoubleClicked() { if (irView.minimized) root.makeLarge(irView) } function onImgPressAndHold() { root.showNotice(irView) } }
    Connections { target: sgbmView; function onMaximize() { root.onViewMaximize(sgbmView) } function onCloseSensor() { root.closeSensor(sgbmView) } function onDoubleClicked() { if (sgbmView.minimized) root.makeLarge(sgbmView) } function onImgPressAndHold() { root.showNotice(sgbmView) } }
    Connections { target: tof3dView; function onMaximize() { root.onViewMaximize(tof3dView) } function onCloseSensor() { root.closeSensor(tof3dView) } function onDoubleClicked() { if (tof3dView.minimized) root.makeLarge(tof3dView) } function onImgPressAndHold() { root.showNotice(tof3dView) } }
    Connections { target: eyetrackingView; function onMaximize() { root.onViewMaximize(eyetrackingView) } function onCloseSensor() { root.closeSensor(eyetrackingView) } function onDoubleClicked() { if (eyetrackingView.minimized) root.makeLarge(eyetrackingView) } function onImgPressAndHold() { root.showNotice(eyetrackingView) } }
    Connections { target: slamView; function onMaximize() { root.onViewMaximize(slamView) } function onCloseSensor() { root.closeSensor(slamView) } function onDoubleClicked() { if (slamView.minimized) root.makeLarge(slamView) } function onImgPressAndHold() { root.showNotice(slamView) } }

    function slamControl(on) {
        if (!camera || !camera.edge)
            return
        if (camera.edge.enabled) {
            console.log("camera.edge.enabled == true")
            if (camera.stereo) camera.stereo.registerFisheyeCameras(on)
            camera.edge.control(on)
        } else {
            console.log("camera.edge.enabled == false")
            if (camera.stereo) camera.stereo.registerFisheyeCameras(on)
            if (camera.slam) camera.slam.control(on)
        }
    }

    // Applies a CNN source value: 3 the colour view, 1 and 2 the stereo view.
    function applyCnnSource(v) {
        rgbView.rgbPainter.CNNRunning = v === 3
        stereoView.setCNNRunning(v !== 3)
        if (camera && camera.objects) {
            camera.objects.source = v
            camera.objects.updateCNNSource()
        }
    }

    readonly property var colorSchemes: [{ name: "DEFAULT", value: 0 }, { name: "BONE", value: 1 }, { name: "JET", value: 2 },
                                         { name: "WINTER", value: 3 }, { name: "OCEAN", value: 5 }, { name: "SUMMER", value: 6 },
                                         { name: "CIVIDIS", value: 17 }]

    // ---- the drawer ------------------------------------------------------------------------
    Drawer {
        id: drawer
        objectName: "cameraDrawer"
        edge: Qt.LeftEdge
        modal: false
        // A drawer that is not interactive ignores its close policy.
        interactive: true
        // On the page, below the window's header: the menu button, the device selector and Info
        // stay reachable while it is open.
        y: root.topMargin
        height: root.height
        width: Math.max(root.width * 0.19, 340)
        closePolicy: menuAutoCloseBox.checked ? (Popup.CloseOnEscape | Popup.CloseOnReleaseOutside) : Popup.NoAutoClose
        background: Rectangle { color: "#242C33" }

        Flickable {
            anchors.fill: parent
            contentHeight: drawerColumn.implicitHeight
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: drawerColumn
                width: parent.width
                spacing: 4

                Label {
                    Layout.leftMargin: 10
                    color: "white"
                    text: qsTr("UUID: ") + (root.camera ? root.camera.uuid : "")
                }

                // The preset's buttons on a row of their own: beside the list they leave the
                // drawer in the longer languages.
                RowLayout {
                    Layout.leftMargin: 10
                    Label { text: qsTr("Preset: "); color: "white" }
                    CustomEditCombobox {
                        id: presetBox
                        objectName: "presetBox"
                        model: presetModel
                        textRole: "name"
                        onActivated: root.applyPreset(index)
                        onCurrentIndexChanged: root.applyPreset(currentIndex)
                    }
                }
                RowLayout {
                    Layout.leftMargin: 10
                    Button {
                        objectName: "presetSave"
                        text: qsTr(" Save ")
                        onClicked: root.savePreset(presetBox.contTxt.text)
                    }
                    Button {
                        objectName: "presetDelete"
                        text: qsTr("Delete")
                        enabled: presetBox.currentIndex > 0
                        onClicked: root.deletePreset()
                    }
                }

                // IMU
                RowLayout {
                    CustomLabel { id: imuHeader; text: "IMU"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: imuSwitch
                        objectName: "imuSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.imu)
                        onToggled: { root.camera.imu.control(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }
                ColumnLayout {
                    visible: imuHeader.checked
                    Layout.leftMargin: 10
                    Label { text: qsTr("IMU Mode"); color: "white" }
                    CustomComboBox {
                        id: imuModeBox
                        objectName: "imuModeBox"
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "VSlam only", value: 0 }, { name: "VSlam+IMU", value: 1 },
                                { name: "IMU only", value: 2 }, { name: "Fusion on host", value: 4 }]
                        currentIndex: 1
                        onCurrentIndexChanged: if (root.camera && root.camera.imu && currentIndex >= 0) root.camera.imu.mode = model[currentIndex].value
                    }
                }

                // Stereo
                RowLayout {
                    CustomLabel { id: stereoHeader; text: "Stereo"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: stereoSwitch
                        objectName: "stereoSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.stereo)
                        onToggled: { root.camera.stereo.control(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }
                ColumnLayout {
                    visible: stereoHeader.checked
                    Layout.leftMargin: 10
                    CheckBox {
                        id: autoExposureBox
                        objectName: "autoExposureBox"
                        scale: root.rcScale
                        text: qsTr("Auto Exposure")
                        checked: true
                        onCheckedChanged: if (root.camera && root.camera.stereo) root.camera.stereo.autoExposure = checked
                    }
                    Label { visible: !autoExposureBox.checked; text: qsTr("Gain:") + " " + gainSlider.value.toFixed(0); color: "white" }
                    Slider {
                        id: gainSlider
                        objectName: "gainSlider"
                        visible: !autoExposureBox.checked
                        from: 1; to: 16; stepSize: 1; value: 10
                        onValueChanged: if (root.camera && root.camera.stereo && !autoExposureBox.checked) root.camera.stereo.gain = value
                    }
                    Label { visible: !autoExposureBox.checked; text: qsTr("Brightness:") + " " + brightnessSlider.value.toFixed(0) + "ms"; color: "white" }
                    Slider {
                        id: brightnessSlider
                        objectName: "brightnessSlider"
                        visible: !autoExposureBox.checked
                        from: 1; to: 65; stepSize: 1; value: 10
                        onValueChanged: if (root.camera && root.camera.stereo && !autoExposureBox.checked) root.camera.stereo.brightness = value
                    }
                    Label { visible: advanced; text: qsTr("UVC Mode"); color: "white" }
                    CustomComboBox {
                        id: uvcModeBox
                        objectName: "uvcModeBox"
                        visible: advanced
                        textRole: "name"
                        valueRole: "value"
                        model: stereoView.uvcModes
                        currentIndex: 4
                        onCurrentIndexChanged: {
                            if (currentIndex < 0)
                                return
                            console.log("Mode set to", model[currentIndex].value)
                            if (root.camera && root.camera.stereo) root.camera.stereo.mode = model[currentIndex].value
                        }
                    }
                }

                // SLAM
                RowLayout {
                    CustomLabel { id: slamHeader; text: "SLAM"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: slamSwitch
                        objectName: "slamSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.slam)
                        checkable: stereoView.resolutionIndex !== 1
                        onToggled: { root.slamControl(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                        ToolTip.visible: hovered && stereoView.resolutionIndex === 1
                        ToolTip.delay: 500
                        ToolTip.timeout: 5000
                        ToolTip.text: qsTr("If you want to turn on slam, please set the stereo resolution to VGA!")
                    }
                }
                ColumnLayout {
                    visible: slamHeader.checked
                    Layout.leftMargin: 10
                    Label { text: qsTr("Record Time:"); color: "white" }
                    CustomComboBox {
                        id: recordTimeBox
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "10 Second", value: 5000 }, { name: "60 Second", value: 30000 },
                                { name: "120 Second", value: 60000 }, { name: "200 Second", value: 100000 }]
                        currentIndex: 0
                    }
                    CheckBox {
                        id: onlineLoopBox
                        scale: root.rcScale
                        text: qsTr("Online loop closure")
                        enabled: slamSwitch.checked
                        onToggled: {
                            if (root.camera && root.camera.slam) root.camera.slam.setOnlineLoopClosure(checked)
                            slamView.clearPath()
                        }
                    }
                    CheckBox {
                        id: multiSlamBox
                        objectName: "multiSlamBox"
                        scale: root.rcScale
                        text: qsTr("Multi-view display Slam")
                        checked: true
                    }
                    RowLayout {
                        CheckBox {
                            id: planesSourceBox
                            objectName: "planesSourceBox"
                            scale: root.rcScale
                            text: qsTr("Planes source:")
                            checked: false
                        }
                        CustomComboBox {
                            id: planesSourceList
                            objectName: "planesSourceList"
                            textRole: "name"
                            valueRole: "value"
                            model: [{ name: "Host - TOF", value: 0 }, { name: "Host - Stereo", value: 1 },
                                    { name: "Edge - TOF", value: 2 }, { name: "Edge - Stereo", value: 3 }]
                            currentIndex: 0
                        }
                    }
                    Button {
                        objectName: "clearPlanes"
                        text: qsTr("Clear planes")
                        onClicked: {
                            if (!root.camera)
                                return
                            var v = planesSourceList.currentIndex
                            // Entries 2 and 3 address the device's plane model, which holds no object.
                            var planes = v < 2 ? root.camera.planes : root.camera.edgePlanes
                            if (!planes)
                                return
                            if (v % 2 === 0) planes.clearTofPlanes()
                            else planes.clearStereoPlanes()
                        }
                    }
                }

                // TOF
                RowLayout {
                    CustomLabel { id: tofHeader; text: "TOF"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: tofSwitch
                        objectName: "tofSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.tof)
                        checkable: !!(root.camera && root.camera.tof && root.camera.tof.isEnable)
                        onToggled: { root.camera.tof.control(checked); root.requestArrangement() }
                        onCheckedChanged: {
                            if (!checked) {
                                rgbdSwitch.checked = false
                                tofIrSwitch.checked = false
                            }
                            root.requestArrangement()
                        }
                    }
                }
                ColumnLayout {
                    visible: tofHeader.checked
                    Layout.leftMargin: 10
                    CustomSwitch {
                        id: tofShowDepthSwitch
                        objectName: "tofShowDepthSwitch"
                        text: qsTr("Show depth:")
                        onCheckedChanged: if (root.camera && root.camera.tof) root.camera.tof.pixelShow = checked
                    }
                    CustomSwitch {
                        id: tofAvgSwitch
                        objectName: "tofAvgSwitch"
                        text: qsTr("AVG PX:")
                        onCheckedChanged: if (root.camera && root.camera.tof) root.camera.tof.setEnableCenterAvgPx(checked)
                    }
                    Label { text: qsTr("Color Scheme:"); color: "white" }
                    CustomComboBox {
                        id: tofColorBox
                        objectName: "tofColorBox"
                        textRole: "name"
                        valueRole: "value"
                        model: root.colorSchemes
                        currentIndex: 0
                        onCurrentIndexChanged: if (currentIndex >= 0) tofView.tofPainter.colorIndex = model[currentIndex].value
                    }
                    Label { text: qsTr("Maximal distance:") + " " + tofMaxSlider.value.toFixed(1) + "m"; color: "white" }
                    Slider {
                        id: tofMaxSlider
                        from: 0.1; to: 7.5; value: 1.0
                        onValueChanged: {
                            tofView.tofPainter.maxDistance = value
                            if (root.camera && root.camera.tof) root.camera.tof.maxDistance = value
                        }
                    }
                    Label { text: qsTr("Minimum distance:") + " " + tofMinSlider.value.toFixed(1) + "m"; color: "white" }
                    Slider {
                        id: tofMinSlider
                        from: 0.1; to: 7.5; value: 0.1
                        onValueChanged: {
                            tofView.tofPainter.minDistance = value
                            if (root.camera && root.camera.tof) root.camera.tof.minDistance = value
                        }
                    }
                    readonly property int manufacturer: root.camera && root.camera.tof ? root.camera.tof.manufacturer : -1
                    Label { visible: parent.manufacturer === 0; text: qsTr("Framerate:") + " " + tofFramerateSlider.value.toFixed(0) + "Hz"; color: "white" }
                    Slider {
                        id: tofFramerateSlider
                        objectName: "tofFramerateSlider"
                        visible: parent.manufacturer === 0
                        from: 5; to: 30; stepSize: 5; value: 15
                        onValueChanged: tofFramerateTimer.restart()
                        Timer {
                            id: tofFramerateTimer
                            interval: 500
                            onTriggered: if (root.camera && root.camera.tof) root.camera.tof.framerate = tofFramerateSlider.value
                        }
                    }
                    Label { visible: parent.manufacturer === 0; text: qsTr("Distance Mode:"); color: "white" }
                    CustomComboBox {
                        id: tofDistanceBox
                        visible: parent.manufacturer === 0
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "Short", value: 0 }, { name: "Middle", value: 1 }, { name: "Long", value: 2 }]
                        currentIndex: 1
                        onCurrentIndexChanged: if (root.camera && root.camera.tof && currentIndex >= 0) root.camera.tof.setDistanceMode(model[currentIndex].value)
                    }
                    Label { visible: parent.manufacturer === 1; text: qsTr("Frequency"); color: "white" }
                    CustomComboBox {
                        id: tofFrequencyBox
                        visible: parent.manufacturer === 1
                        textRole: "name"
                        model: [{ name: "SF" }, { name: "DF" }]
                        currentIndex: 0
                        onCurrentIndexChanged: if (root.camera && root.camera.tof && currentIndex >= 0) root.camera.tof.frequency = currentIndex
                    }
                    Label { visible: parent.manufacturer === 1; text: qsTr("Resolution: "); color: "white" }
                    CustomComboBox {
                        id: tofResolutionBox
                        visible: parent.manufacturer === 1
                        textRole: "name"
                        model: [{ name: "VGA" }, { name: "QVGA" }]
                        currentIndex: 0
                        onCurrentIndexChanged: if (root.camera && root.camera.tof && currentIndex >= 0) root.camera.tof.resolution = currentIndex
                    }
                    Label { visible: parent.manufacturer === 1; text: qsTr("FPS: "); color: "white" }
                    CustomComboBox {
                        id: tofFpsBox
                        visible: parent.manufacturer === 1
                        textRole: "name"
                        model: [{ name: "5" }, { name: "10" }, { name: "15" }, { name: "20" }, { name: "25" }, { name: "30" }]
                        currentIndex: 5
                        onCurrentIndexChanged: if (root.camera && root.camera.tof && currentIndex >= 0) root.camera.tof.fps = currentIndex
                    }
                    Label { visible: parent.manufacturer === 1; text: qsTr("Tof Mode: "); color: "white" }
                    CustomComboBox {
                        id: tofModeBox
                        visible: parent.manufacturer === 1
                        textRole: "name"
                        model: [{ name: "IQMIX" }, { name: "LABELIZE" }, { name: "M2MIX" }]
                        currentIndex: 0
                        onCurrentIndexChanged: if (root.camera && root.camera.tof && currentIndex >= 0) root.camera.tof.mode = currentIndex
                    }
                }

                // TOF IR
                RowLayout {
                    CustomLabel { id: tofIrHeader; text: "TOF IR"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: tofIrSwitch
                        objectName: "tofIrSwitch"
                        scale: root.rcScale
                        enabled: tofSwitch.checked && !!(root.camera && root.camera.tofIr)
                        onToggled: { root.camera.tofIr.control(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }
                ColumnLayout {
                    visible: tofIrHeader.checked
                    Layout.leftMargin: 10
                    Label { text: qsTr("Tof gamma:") + " " + gammaSlider.value.toFixed(1); color: "white" }
                    Slider {
                        id: gammaSlider
                        from: 0; to: 10; stepSize: 0.1; value: 2.8
                        onValueChanged: if (root.camera && root.camera.tof) root.camera.tof.setTofIrGamma(value)
                    }
                }

                // RGB
                RowLayout {
                    CustomLabel { id: rgbHeader; text: "RGB"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: rgbSwitch
                        objectName: "rgbSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.rgb)
                        checkable: !!(root.camera && root.camera.rgb && root.camera.rgb.isEnable)
                        onToggled: { root.camera.rgb.control(checked); root.requestArrangement() }
                        onCheckedChanged: {
                            if (!checked)
                                rgbdSwitch.checked = false
                            root.requestArrangement()
                        }
                    }
                }
                ColumnLayout {
                    visible: rgbHeader.checked
                    Layout.leftMargin: 10
                    Label { text: qsTr("Resolution: "); color: "white" }
                    CustomComboBox {
                        id: rgbResolutionBox
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "1920x1080", value: 0 }, { name: "1280x720", value: 1 }, { name: "640x480", value: 2 }]
                        currentIndex: 0
                        onCurrentIndexChanged: if (root.camera && root.camera.rgb && currentIndex >= 0) root.camera.rgb.resolution = model[currentIndex].value
                    }
                    CustomSwitch {
                        visible: !!(root.camera && root.camera.afRGB)
                        text: qsTr("RGB MODE:")
                        onText: "MF"
                        offText: "AF"
                        onToggled: if (root.camera && root.camera.rgb) root.camera.rgb.setRGBMode(checked ? 1 : 0)
                    }
                    Label { visible: !!(root.camera && root.camera.afRGB); text: qsTr("Focal Distance:") + " " + focalSlider.value.toFixed(0); color: "white" }
                    Slider {
                        id: focalSlider
                        visible: !!(root.camera && root.camera.afRGB)
                        from: 1; to: 255; stepSize: 1; value: 255
                        onMoved: if (root.camera && root.camera.rgb) root.camera.rgb.setRGBDistance(value)
                    }
                    Label { text: qsTr("Framerate:") + " " + rgbFramerateSlider.value.toFixed(0) + "Hz"; color: "white" }
                    Slider {
                        id: rgbFramerateSlider
                        objectName: "rgbFramerateSlider"
                        from: 6; to: 30; stepSize: 1; value: 30
                        onValueChanged: rgbFramerateTimer.restart()
                        Timer {
                            id: rgbFramerateTimer
                            interval: 500
                            onTriggered: if (root.camera && root.camera.rgb) root.camera.rgb.framerate = rgbFramerateSlider.value
                        }
                    }
                }

                // RGB2
                RowLayout {
                    visible: !!(root.camera && root.camera.rgb2)
                    CustomLabel { text: "RGB2"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: rgb2Switch
                        objectName: "rgb2Switch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.rgb)
                        checkable: !!(root.camera && root.camera.rgb && root.camera.rgb.isEnable2)
                        onToggled: { root.camera.rgb.control(checked, 1); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }

                // RGBD
                RowLayout {
                    CustomLabel { text: "RGBD"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: rgbdSwitch
                        objectName: "rgbdSwitch"
                        scale: root.rcScale
                        readonly property bool modelsExist: !!(root.camera && root.camera.rgb && root.camera.tof && root.camera.rgbd)
                        enabled: modelsExist && root.camera.rgbd.enable
                        checkable: modelsExist
                        onToggled: { root.camera.rgbd.control(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }

                // SGBM
                RowLayout {
                    CustomLabel { id: sgbmHeader; text: "SGBM"; Layout.fillWidth: true; implicitHeight: 30 }
                    CustomSwitch {
                        id: sgbmSwitch
                        objectName: "sgbmSwitch"
                        scale: root.rcScale
                        enabled: !!(root.camera && root.camera.sgbm)
                        checkable: !!(root.camera && root.camera.sgbm && root.camera.sgbm.isEnable)
                        onToggled: { root.camera.sgbm.control(checked); root.requestArrangement() }
                        onCheckedChanged: root.requestArrangement()
                    }
                }
                ColumnLayout {
                    id: sgbmSettings
                    visible: sgbmHeader.checked
                    Layout.leftMargin: 10
                    readonly property var sgbm: root.camera ? root.camera.sgbm : null
                    CustomSwitch { id: sgbmDewarpSwitch; text: qsTr("Dewarp:"); checked: true; onCheckedChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setEnableDewarp(checked) }
                    CustomSwitch { id: sgbmAvgSwitch; text: qsTr("AVG PX:"); checked: false; onCheckedChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setEnableCenterAvgPx(checked) }
                    CustomSwitch { id: sgbmDepthSwitch; text: qsTr("Depth:"); checked: true; onCheckedChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setDepth(checked) }
                    CustomSwitch { id: sgbmFillholesSwitch; text: qsTr("Fillholes:"); checked: true; onCheckedChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setEnableFillHoles(checked) }
                    CustomSwitch { id: sgbmShowDepthSwitch; text: qsTr("Show depth:"); checked: false; onCheckedChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.pixelShow = checked }
                    Label { text: qsTr("Color Scheme:"); color: "white" }
                    CustomComboBox {
                        id: sgbmColorBox
                        textRole: "name"
                        valueRole: "value"
                        model: root.colorSchemes
                        currentIndex: 0
                        onCurrentIndexChanged: if (sgbmSettings.sgbm && currentIndex >= 0) sgbmSettings.sgbm.colorIndex = model[currentIndex].value
                    }
                    Label { visible: !!(root.camera && root.camera.downSample); text: qsTr("Resolution:     "); color: "white" }
                    CustomComboBox {
                        id: sgbmResolutionBox
                        visible: !!(root.camera && root.camera.downSample)
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "VGA", value: 0 }, { name: "720P", value: 1 }]
                        currentIndex: sgbmSettings.sgbm ? sgbmSettings.sgbm.resolution : 0
                        onCurrentIndexChanged: if (sgbmSettings.sgbm && currentIndex >= 0 && currentIndex !== sgbmSettings.sgbm.resolution) sgbmSettings.sgbm.setSgbmResolution(model[currentIndex].value)
                    }
                    Label { text: qsTr("Zoom [%]"); color: "white" }
                    SpinBox { id: sgbmZoomBox; editable: true; from: 100; to: 500; stepSize: 10; value: 100; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setZoomFactor(value / 100) }
                    Label { text: qsTr("baseline [mm]"); color: "white" }
                    SpinBox { id: sgbmBaselineBox; editable: true; from: 1; to: 120; stepSize: 1; value: 80; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setBaseline(value / 1000) }
                    Label { text: qsTr("FOV [px]"); color: "white" }
                    SpinBox { id: sgbmFovBox; editable: true; from: 50; to: 300; stepSize: 1; value: 96; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setFOV(value) }
                    Label { text: qsTr("Confidence [px]"); color: "white" }
                    SpinBox { id: sgbmConfidenceBox; editable: true; from: 0; to: 255; stepSize: 1; value: 230; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setMaxDisparity(value) }
                    Label { text: qsTr("Mode"); color: "white" }
                    SpinBox { id: sgbmModeBox; editable: true; from: 0; to: 2; stepSize: 1; value: 0 }
                    Label { text: qsTr("Max Distance[mm]"); color: "white" }
                    SpinBox { id: sgbmMaxDistanceBox; editable: true; from: 1001; to: 65535; stepSize: 1; value: 8000; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setMaxDistance(value) }
                    Label { text: qsTr("Min Distance[mm]"); color: "white" }
                    SpinBox { id: sgbmMinDistanceBox; editable: true; from: 1; to: 65535; stepSize: 1; value: 100; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setMinDistance(value) }
                    readonly property bool holes: sgbmFillholesSwitch.checked && sgbmDepthSwitch.checked
                    Label { visible: parent.holes; text: qsTr("Hole size"); color: "white" }
                    SpinBox { id: sgbmHoleSizeBox; visible: parent.holes; editable: true; from: 0; to: 5; stepSize: 1; value: 0; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setHoleSize(value) }
                    Label { visible: parent.holes; text: qsTr("Hole min"); color: "white" }
                    SpinBox { id: sgbmHoleMinBox; visible: parent.holes; editable: true; from: 1; to: 1000; stepSize: 1; value: 500; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setHoleMin(value) }
                    Label { visible: parent.holes; text: qsTr("Hole max"); color: "white" }
                    SpinBox { id: sgbmHoleMaxBox; visible: parent.holes; editable: true; from: 1001; to: 65535; stepSize: 1; value: 10000; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setHoleMax(value) }
                    Label { visible: sgbmAvgSwitch.checked; text: qsTr("AVG PX Width"); color: "white" }
                    SpinBox { id: sgbmAvgWidthBox; visible: sgbmAvgSwitch.checked; editable: true; from: 1; to: 100; stepSize: 1; value: 50; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setCenterAvgWidth(value) }
                    Label { visible: sgbmAvgSwitch.checked; text: qsTr("AVG PX Height"); color: "white" }
                    SpinBox { id: sgbmAvgHeightBox; visible: sgbmAvgSwitch.checked; editable: true; from: 1; to: 100; stepSize: 1; value: 50; onValueChanged: if (sgbmSettings.sgbm) sgbmSettings.sgbm.setCenterAvgHeight(value) }
                }

                // The ToF 3-D and eye-tracking switches stay hidden.
                CustomSwitch {
                    id: tof3dSwitch
                    visible: false
                    onCheckedChanged: root.requestArrangement()
                }
                CustomSwitch {
                    id: eyetrackingSwitch
                    visible: false
                    onCheckedChanged: root.requestArrangement()
                }

                // HID
                CustomLabel { id: hidHeader; text: "HID"; Layout.fillWidth: true; implicitHeight: 30 }
                HidView {
                    visible: hidHeader.checked
                    Layout.fillWidth: true
                    camera: root.camera
                }

                // General Settings
                CustomLabel { id: generalHeader; text: "General Settings"; Layout.fillWidth: true; implicitHeight: 30 }
                ColumnLayout {
                    visible: generalHeader.checked
                    Layout.leftMargin: 10
                    CheckBox {
                        scale: root.rcScale
                        text: qsTr("Enable Sync")
                        enabled: !!root.camera
                        onToggled: if (root.camera) root.camera.enableSync(checked)
                    }
                    CheckBox {
                        id: cnnBox
                        scale: root.rcScale
                        text: qsTr("Enable CNN")
                        enabled: !!(root.camera && root.camera.objects)
                        onToggled: {
                            var objects = root.camera ? root.camera.objects : null
                            if (!objects)
                                return
                            if (checked) {
                                objects.setModelDescriptor(descriptorField.path)
                                objects.setModel(modelField.path)
                                root.applyCnnSource(cnnSourceBox.currentValue)
                            } else {
                                rgbView.rgbPainter.CNNRunning = false
                                stereoView.setCNNRunning(false)
                            }
                            objects.setEnabled(checked)
                            objects.control(checked)
                        }
                    }
                    Label { text: qsTr("CNN Source:"); color: "white" }
                    CustomComboBox {
                        id: cnnSourceBox
                        textRole: "name"
                        valueRole: "value"
                        model: [{ name: "Left", value: 1 }, { name: "Right", value: 2 }, { name: "RGB", value: 3 }]
                        currentIndex: 2
                        onActivated: root.applyCnnSource(model[index].value)
                    }
                    CheckBox {
                        id: menuAutoCloseBox
                        objectName: "menuAutoCloseBox"
                        scale: root.rcScale
                        text: qsTr("Menu Auto Close")
                        checked: true
                    }
                    Label { text: qsTr("CNN model descriptor"); color: "white" }
                    RowLayout {
                        TextField {
                            id: descriptorField
                            property string path: ""
                            readOnly: true
                            text: activeFocus ? path : tools.filename("file://" + path)
                        }
                        RoundButton {
                            icon.source: "qrc:/images/save"
                            onClicked: descriptorDialog.open()
                        }
                    }
                    Label { text: qsTr("CNN model"); color: "white" }
                    RowLayout {
                        TextField {
                            id: modelField
                            property string path: ""
                            readOnly: true
                            text: activeFocus ? path : tools.filename("file://" + path)
                        }
                        RoundButton {
                            icon.source: "qrc:/images/save"
                            onClicked: modelDialog.open()
                        }
                    }
                    Label { text: qsTr("Edge Prediction"); color: "white" }
                    SpinBox {
                        editable: true
                        from: -100000; to: 100000; stepSize: 100; value: 0
                        textFromValue: function(value) { return value + " µs" }
                        valueFromText: function(text) { return parseInt(text) }
                        onValueChanged: if (root.camera && root.camera.edge) root.camera.edge.prediction = value
                    }
                    Label { text: qsTr("Language"); color: "white" }
                    CustomComboBox {
                        textRole: "name"
                        model: [{ name: "English" }, { name: "简体中文" }, { name: "日本語" }]
                        currentIndex: Number(windowSettings.value("currentLanguageIndex", 0))
                        onActivated: {
                            windowSettings.setValue("currentLanguageIndex", index)
                            TranslateController.loadLanguage(index)
                        }
                    }
                }
            }
        }
    }

    Platform.FileDialog {
        id: descriptorDialog
        folder: descriptorField.path !== "" && tools.fileExists("file://" + descriptorField.path)
                ? tools.folderUrl("file://" + descriptorField.path)
                : Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)
        onAccepted: {
            descriptorField.path = tools.filepath(file)
            if (cnnBox.checked && root.camera && root.camera.objects)
                root.camera.objects.setModelDescriptor(descriptorField.path)
        }
    }
    Platform.FileDialog {
        id: modelDialog
        folder: modelField.path !== "" && tools.fileExists("file://" + modelField.path)
                ? tools.folderUrl("file://" + modelField.path)
                : Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)
        onAccepted: {
            modelField.path = tools.filepath(file)
            if (cnnBox.checked && root.camera && root.camera.objects)
                root.camera.objects.setModel(modelField.path)
        }
    }

    Component.onCompleted: {
        layoutMode = Number(viewSettings.value("mode", 0))
        viewSettings.setValue("mode", layoutMode)
        for (var k = 1; k <= 10; ++k) {
            var store = slot(k)
            if (Number(store.value("isAdd", 0)) === 1)
                presetModel.append({ name: String(store.value("name", "Not Set")) })
        }
        idleViews = allViews.slice()
        drawer.open()
        requestArrangement()
    }
}
