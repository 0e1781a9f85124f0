import QtQuick 2.13
import QtTest 1.13
import Qt.labs.settings 1.0
import "qrc:/"

// The device page over fake stream models: the arrangement of the content area, maximising,
// presets, the switch cascade and the debounced rate sliders.
Item {
    id: root
    width: 1600
    height: 900

    Component { id: fakeCamera; FakeCamera {} }
    // The window's header height, which the page below it receives as topMargin.
    property real topOffset: 0
    Component { id: pageComponent; CameraView { anchors.fill: parent; anchors.topMargin: root.topOffset; topMargin: root.topOffset } }
    Settings { id: slot1; category: "preferSettings1" }
    Settings { id: slot2; category: "preferSettings2" }
    Settings { id: slot3; category: "preferSettings3" }

    TestCase {
        id: test
        name: "CameraView"
        when: windowShown

        property var camera: null
        property var page: null

        function child(name) {
            var found = findChild(page, name)
            verify(found, name)
            return found
        }

        function startPage(width, height) {
            root.width = width
            root.height = height
            camera = createTemporaryObject(fakeCamera, root)
            page = createTemporaryObject(pageComponent, root, { camera: camera })
            verify(page)
            // The drawer slides open; the arrangement waits for two 10 ms timers.
            tryCompare(child("cameraDrawer"), "position", 1.0)
            wait(50)
        }

        // A new page on new fake models; the settings store stays.
        function restartPage() {
            page.destroy()
            wait(0)
            camera = createTemporaryObject(fakeCamera, root)
            page = createTemporaryObject(pageComponent, root, { camera: camera })
            tryCompare(child("cameraDrawer"), "position", 1.0)
            wait(50)
        }

        function cleanup() {
            // Layout mode and presets persist between the test functions otherwise.
            for (var k = 1; k <= 10; ++k) {
                var s = Qt.createQmlObject('import Qt.labs.settings 1.0; Settings { category: "preferSettings' + k + '" }', root)
                s.setValue("isAdd", 0)
                // An invalid value reads back as a missing key.
                for (var i = 0; page && i < page.presetKeys.length; ++i)
                    s.setValue(page.presetKeys[i].key, undefined)
                s.destroy()
            }
            var v = Qt.createQmlObject('import Qt.labs.settings 1.0; Settings { category: "CameraView" }', root)
            v.setValue("mode", 0)
            v.destroy()
            camera = null
            page = null
        }

        function switchOn(names) {
            for (var i = 0; i < names.length; ++i)
                child(names[i] + "Switch").checked = true
            wait(60)
        }

        function cell(view) {
            var area = child("contentArea")
            return { x: view.x, y: view.y, w: view.width / area.width, h: view.height / area.height, visible: view.visible }
        }

        // While "Menu Auto Close" is on, Escape and a press released outside close the drawer;
        // with it off neither does. The drawer lies on the page, below the window's header.
        function test_drawer_closes_on_escape_and_outside_click() {
            root.topOffset = 40
            startPage(1024, 760)
            var drawer = child("cameraDrawer")
            compare(drawer.y, 40)
            compare(drawer.height, page.height)
            keyClick(Qt.Key_Escape)
            tryCompare(drawer, "position", 0.0)
            page.openDrawer()
            tryCompare(drawer, "position", 1.0)
            mouseClick(page, page.width - 100, page.height / 2)
            tryCompare(drawer, "position", 0.0)

            child("menuAutoCloseBox").checked = false
            page.openDrawer()
            tryCompare(drawer, "position", 1.0)
            keyClick(Qt.Key_Escape)
            mouseClick(page, page.width - 100, page.height / 2)
            wait(300)
            compare(drawer.position, 1.0)
            page.closeDrawer()
            tryCompare(drawer, "position", 0.0)
            child("menuAutoCloseBox").checked = true
            root.topOffset = 0
        }

        function test_grid_layout_data() {
            return [
                { tag: "one view fills the area", w: 1600, h: 900, views: ["imu"], cols: 1, rows: 1 },
                { tag: "two views in landscape", w: 1600, h: 900, views: ["imu", "stereo"], cols: 2, rows: 1 },
                { tag: "two views in portrait", w: 700, h: 1200, views: ["imu", "stereo"], cols: 1, rows: 2 },
                { tag: "three views in landscape", w: 1600, h: 900, views: ["imu", "stereo", "rgb"], cols: 2, rows: 2 },
                { tag: "five views in landscape", w: 1600, h: 900, views: ["imu", "stereo", "rgb", "tof", "sgbm"], cols: 3, rows: 2 },
                { tag: "five views in portrait", w: 700, h: 1200, views: ["imu", "stereo", "rgb", "tof", "sgbm"], cols: 2, rows: 3 }
            ]
        }

        function test_grid_layout(data) {
            startPage(data.w, data.h)
            switchOn(data.views)
            var area = child("contentArea")
            verify(area.x > 0, "the content area lies right of the open drawer")
            for (var i = 0; i < data.views.length; ++i) {
                var view = child(data.views[i] + "View")
                verify(view.visible, data.views[i])
                fuzzyCompare(view.width, area.width / data.cols, 0.5, data.views[i] + " width")
                fuzzyCompare(view.height, area.height / data.rows, 0.5, data.views[i] + " height")
                // Cells follow the order of the views, row by row.
                fuzzyCompare(view.x, (i % data.cols) * area.width / data.cols, 0.5, data.views[i] + " x")
                fuzzyCompare(view.y, Math.floor(i / data.cols) * area.height / data.rows, 0.5, data.views[i] + " y")
            }
            verify(!child("slamView").visible)
        }

        function test_switching_a_view_off_releases_it() {
            startPage(1600, 900)
            switchOn(["imu", "stereo"])
            compare(child("stereoView").camera, camera)
            child("stereoSwitch").checked = false
            wait(60)
            compare(child("stereoView").camera, null)
            verify(!child("stereoView").visible)
            fuzzyCompare(child("imuView").width, child("contentArea").width, 0.5)
        }

        function test_large_view_mode_and_maximising() {
            startPage(1600, 900)
            switchOn(["stereo", "slam"])
            var stereo = child("stereoView")
            var slam = child("slamView")
            stereo.maximize()   // from the grid: mode 1, then the stereo view becomes the large one
            tryVerify(function() { return page.largeViews[0] === stereo }, 2000)
            compare(page.layoutMode, 1)
            compare(page.largeViews.length, 1)
            compare(page.largeViews[0], stereo)
            verify(!stereo.minimized)
            compare(page.sideViews, [slam])
            verify(slam.minimized)
            compare(slam.modelIndex, 0)

            // A rearrangement in mode 1 puts the SLAM view back in front.
            page.requestArrangement()
            tryVerify(function() { return page.largeViews[0] === slam }, 2000)
            compare(page.largeViews[0], slam)
            compare(page.sideViews, [stereo])
            verify(stereo.minimized)
            var side = child("sideColumn")
            fuzzyCompare(stereo.width, side.width, 0.5)
            fuzzyCompare(stereo.height, side.width * 3 / 4, 0.5)
            verify(side.width >= 150)

            // Maximising the small stereo view swaps the two.
            stereo.maximize()
            tryVerify(function() { return page.largeViews[0] === stereo }, 2000)
            compare(page.largeViews[0], stereo)
            compare(page.sideViews, [slam])

            // The mode survives a restart; the large view's maximise returns to the grid.
            restartPage()
            compare(page.layoutMode, 1)
            switchOn(["stereo", "slam"])
            tryVerify(function() { return page.largeViews[0] === child("slamView") }, 2000)
            compare(page.largeViews[0], child("slamView"))
            child("slamView").maximize()
            wait(60)
            compare(page.layoutMode, 0)
        }

        function test_double_click_on_a_small_view_makes_it_large() {
            startPage(1600, 900)
            switchOn(["imu", "slam"])
            page.setLayoutMode(1)
            // The arrangement waits for two 10 ms timers, which the SLAM view's 3-D scene can delay.
            tryVerify(function() { return page.largeViews[0] === child("slamView") }, 2000)
            compare(page.largeViews[0], child("slamView"))
            child("imuView").doubleClicked()
            compare(page.largeViews[0], child("imuView"))
            compare(page.sideViews, [child("slamView")])
        }

        function presetControls() {
            return {
                imuModeBox: child("imuModeBox"), tofShowDepthSwitch: child("tofShowDepthSwitch"),
                tofAvgSwitch: child("tofAvgSwitch"), tofColorBox: child("tofColorBox"),
                multiSlamBox: child("multiSlamBox"), planesSourceBox: child("planesSourceBox"),
                menuAutoCloseBox: child("menuAutoCloseBox"), rgbFramerateSlider: child("rgbFramerateSlider")
            }
        }

        function savePreset(name) {
            child("presetBox").contTxt.text = name
            mouseClick(child("presetSave"))
        }

        function test_a_saved_preset_comes_back_after_a_restart() {
            startPage(1600, 900)
            var c = presetControls()
            c.imuModeBox.currentIndex = 3         // "Fusion on host"
            c.tofShowDepthSwitch.checked = true
            c.tofColorBox.currentIndex = 2        // "JET"
            c.multiSlamBox.checked = false
            c.rgbFramerateSlider.value = 12
            savePreset("A")
            compare(child("presetBox").count, 2)
            compare(child("presetBox").currentIndex, 1)
            compare(slot1.value("name"), "A")
            compare(Number(slot1.value("isAdd")), 1)
            // Booleans are stored as "true" or as the empty text.
            compare(slot1.value("tofShowdepth"), "true")
            compare(slot1.value("multiSlamShow"), "")
            compare(slot1.value("tofAvgPX"), "")
            compare(slot1.value("menuAutoClose"), "true")

            restartPage()
            c = presetControls()
            compare(c.imuModeBox.currentIndex, 1)
            camera.calls = []
            var box = child("presetBox")
            compare(box.count, 2)
            compare(box.textAt(1), "A")
            box.currentIndex = 1
            compare(c.imuModeBox.currentIndex, 3)
            verify(c.tofShowDepthSwitch.checked)
            verify(!c.tofAvgSwitch.checked)
            verify(!c.multiSlamBox.checked)
            verify(c.menuAutoCloseBox.checked)
            compare(c.tofColorBox.currentIndex, 2)
            compare(child("tofView").tofPainter.colorIndex, 2)
            compare(c.rgbFramerateSlider.value, 12)
            // The device receives the values again, as if the user had set them.
            compare(camera.sent("imu.mode"), ["imu.mode=4"])
            compare(camera.sent("tof.pixelShow"), ["tof.pixelShow=true"])
            tryCompare(camera, "calls", camera.calls.concat(["rgb.framerate=12"]), 1000)

            // "Default" restores the defaults.
            box.currentIndex = 0
            compare(c.imuModeBox.currentIndex, 1)
            verify(!c.tofShowDepthSwitch.checked)
            verify(c.multiSlamBox.checked)
        }

        function test_a_slot_without_a_key_falls_back_to_its_default() {
            startPage(1600, 900)
            // A slot written with only a few keys, as by an older viewer.
            slot1.setValue("isAdd", 1)
            slot1.setValue("name", "Old")
            slot1.setValue("imuMode", 2)
            child("tofColorBox").currentIndex = 3
            restartPage()
            var box = child("presetBox")
            compare(box.textAt(1), "Old")
            child("multiSlamBox").checked = false
            box.currentIndex = 1
            compare(child("imuModeBox").currentIndex, 2)
            compare(child("tofColorBox").currentIndex, 0)
            verify(child("multiSlamBox").checked)
            // The two exceptions: the planes source check box falls back to on, the SGBM
            // resolution to the model's current one.
            verify(child("planesSourceBox").checked)
        }

        function test_deleting_a_preset_moves_the_later_ones_up() {
            startPage(1600, 900)
            var box = child("presetBox")
            verify(!child("presetDelete").enabled, "Default cannot be deleted")
            savePreset("A")
            savePreset("B")
            child("imuModeBox").currentIndex = 2
            savePreset("C")
            box.currentIndex = 2
            verify(child("presetDelete").enabled)
            mouseClick(child("presetDelete"))
            compare(box.count, 3)
            compare(box.textAt(1), "A")
            compare(box.textAt(2), "C")
            compare(slot1.value("name"), "A")
            compare(slot2.value("name"), "C")
            compare(Number(slot2.value("imuMode")), 2)
            compare(Number(slot3.value("isAdd")), 0)
            compare(box.currentIndex, 2)
            // Deleting the last entry makes the new last one current.
            mouseClick(child("presetDelete"))
            compare(box.count, 2)
            compare(box.currentIndex, 1)
        }

        function test_ten_presets_fill_every_slot() {
            startPage(1600, 900)
            for (var i = 1; i <= 10; ++i)
                savePreset("P" + i)
            var box = child("presetBox")
            compare(box.count, 11)
            savePreset("P11")
            compare(box.count, 11)
            compare(box.textAt(10), "P10")
            restartPage()
            compare(child("presetBox").count, 11)
        }

        function test_tof_switch_off_turns_its_dependents_off() {
            startPage(1600, 900)
            var tof = child("tofSwitch")
            mouseClick(tof)
            verify(tof.checked)
            child("rgbdSwitch").checked = true
            child("tofIrSwitch").checked = true
            wait(60)
            compare(child("rgbdView").camera, camera)
            camera.calls = []
            mouseClick(tof)
            verify(!tof.checked)
            verify(!child("rgbdSwitch").checked)
            verify(!child("tofIrSwitch").checked)
            compare(camera.calls, ["tof.control(false)"])
            wait(60)
            compare(child("rgbdView").camera, null)
            compare(child("irView").camera, null)
        }

        function test_switches_need_their_models() {
            startPage(1600, 900)
            verify(child("imuSwitch").enabled)
            camera.imu = null
            verify(!child("imuSwitch").enabled)
            verify(!child("tofIrSwitch").enabled, "TOF IR needs the TOF switch on")
            camera.planes = null
            child("planesSourceList").currentIndex = 2
            mouseClick(child("clearPlanes"))   // the device plane model is null: nothing happens
            compare(camera.sent("planes"), [])
        }

        function test_framerate_slider_is_debounced() {
            startPage(1600, 900)
            var slider = child("rgbFramerateSlider")
            for (var v = 20; v < 30; ++v) {
                slider.value = v
                wait(20)
            }
            wait(400)
            compare(camera.sent("rgb.framerate"), [])
            tryCompare(camera, "calls", camera.calls.concat(["rgb.framerate=29"]), 500)
            compare(camera.sent("rgb.framerate"), ["rgb.framerate=29"])
        }

        function test_save_image_shows_the_folder() {
            startPage(1600, 900)
            switchOn(["stereo"])
            var stereo = child("stereoView")
            stereo.saveImage()
            compare(camera.sent("saveImages"), ["saveImages(stereo)"])
            compare(stereo.path, "/tmp/capture/stereo")
            compare(stereo.imgPopup.imgText, "Save image to: /tmp/capture/stereo")
        }

        function test_colour_schemes_reach_the_tof_painter_data() {
            return [{ tag: "JET", index: 2, value: 2 }, { tag: "CIVIDIS", index: 6, value: 17 }]
        }

        function test_colour_schemes_reach_the_tof_painter(data) {
            startPage(1600, 900)
            child("tofColorBox").currentIndex = data.index
            compare(child("tofView").tofPainter.colorIndex, data.value)
        }

        function test_imu_mode_and_stereo_exposure_reach_the_models() {
            startPage(1600, 900)
            child("imuModeBox").currentIndex = 0
            compare(camera.sent("imu.mode"), ["imu.mode=0"])
            // With automatic exposure on, the gain slider is hidden and sends nothing.
            child("gainSlider").value = 3
            compare(camera.sent("stereo.gain"), [])
            child("autoExposureBox").checked = false
            compare(camera.sent("stereo.autoExposure"), ["stereo.autoExposure=false"])
            child("gainSlider").value = 4
            compare(camera.sent("stereo.gain"), ["stereo.gain=4"])
        }

        function test_slam_switch_goes_through_the_edge_flag() {
            startPage(1600, 900)
            mouseClick(child("slamSwitch"))
            compare(camera.calls, ["stereo.registerFisheyeCameras(true)", "slam.control(true)"])
            camera.calls = []
            camera.edge.enabled = true
            mouseClick(child("slamSwitch"))
            compare(camera.calls, ["stereo.registerFisheyeCameras(false)", "edge.control(false)"])
        }

        function objectNames(views) {
            var names = []
            for (var i = 0; i < views.length; ++i)
                names.push(views[i].objectName)
            return names
        }

        // The idle collection holds the eleven views in the page's order, the eye-tracking view
        // between the ToF 3-D and SLAM views. No visible switch activates it: with every other
        // view switched on it stays idle, hidden and unbound.
        function test_idle_collection_holds_every_view_in_order() {
            startPage(1600, 900)
            compare(objectNames(page.idleViews),
                    ["imuView", "stereoView", "rgbView", "rgb2View", "rgbdView", "tofView", "irView", "sgbmView",
                     "tof3dView", "eyetrackingView", "slamView"])
            switchOn(["imu", "stereo", "rgb", "rgb2", "rgbd", "tof", "tofIr", "sgbm", "slam"])
            var eyetracking = child("eyetrackingView")
            verify(!eyetracking.active)
            compare(eyetracking.camera, null)
            verify(!eyetracking.visible)
            verify(page.sideViews.indexOf(eyetracking) < 0)
            verify(page.largeViews.indexOf(eyetracking) < 0)
            compare(objectNames(page.idleViews).filter(function (n) { return n === "tof3dView" || n === "eyetrackingView" }),
                    ["tof3dView", "eyetrackingView"])
            compare(child("slamView").camera, camera)
        }
    }
}
