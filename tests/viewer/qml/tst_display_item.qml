import QtQuick 2.13
import QtQuick.Controls 2.13
import QtTest 1.13
import "qrc:/"

// The frame of the stream views: clicks, double clicks, the buttons and the notice. The root
// stands in for the window's main page: its chosen device and its header-hover flag.
Item {
    id: mainPage
    width: 800
    height: 600

    property var currentCamera: null
    property bool headerHovered: false

    QtObject {
        id: fakeCamera
        property var calls: []
        function setRecordingSlam(on) {
            calls.push(on)
            return on ? "/tmp/capture/2026-12-19-13-00-00" : ""
        }
    }

    DisplayItem {
        id: view
        anchors.fill: parent
    }

    Connections {
        id: noticeClosed
        property double at: -1
        target: view.imgPopup
        function onClosed() { at = Date.now() }
    }

    SignalSpy {
        id: clicks
        target: view
        signalName: "clicked"
    }

    SignalSpy {
        id: doubleClicks
        target: view
        signalName: "doubleClicked"
    }

    TestCase {
        name: "DisplayItem"
        when: windowShown

        function init() {
            clicks.clear()
            doubleClicks.clear()
            view.optionsVisible = false
            view.maximized = false
            // The pointer rests where the last case clicked; a button laid out under it later
            // would be hovered without a move of this case.
            mouseMove(view, 400, 500)
        }

        // A button shown a moment ago takes clicks only once the row has laid it out: until then
        // it sits at the row's start, under the buttons that follow it, and a click at its centre
        // reaches one of them. A rendered frame does not say so: it may be one begun before the
        // button was shown.
        function waitUntilClickable(button) {
            tryVerify(function() {
                return button.visible && button.enabled
                    && button.parent.childAt(button.x + button.width / 2, button.y + button.height / 2) === button
            }, 5000, button.objectName + " is not where a click reaches it")
        }

        function test_a_minimised_view_ignores_clicks_but_not_double_clicks() {
            view.minimized = true
            mouseClick(view, 400, 300)
            wait(400)
            compare(clicks.count, 0)
            compare(view.optionsVisible, false)
            mouseDoubleClickSequence(view, 400, 300)
            compare(doubleClicks.count, 1)
            compare(view.maximized, true)
            compare(view.optionsVisible, false)
        }

        function test_a_click_on_a_shown_view_toggles_its_options() {
            view.minimized = false
            mouseClick(view, 400, 300)
            compare(clicks.count, 1)
            compare(view.optionsVisible, true)
            wait(400)
            mouseDoubleClickSequence(view, 400, 300)
            compare(doubleClicks.count, 1)
            compare(view.optionsVisible, false)
            compare(view.maximized, true)
        }

        function test_buttons_emit_their_signals() {
            var spy = createTemporaryQmlObject("import QtQuick 2.13; import QtTest 1.13; SignalSpy {}", mainPage)
            spy.target = view
            spy.signalName = "closeSensor"
            mouseClick(findChild(view, "closeButton"))
            compare(spy.count, 1)
            spy.clear()
            spy.signalName = "maximize"
            mouseClick(findChild(view, "maximizeButton"))
            compare(spy.count, 1)
            view.showSaveImageButton = true
            var saveImageButton = findChild(view, "saveImageButton")
            waitUntilClickable(saveImageButton)
            spy.clear()
            spy.signalName = "saveImage"
            mouseClick(saveImageButton)
            compare(spy.count, 1)
            view.showSaveImageButton = false
            compare(clicks.count, 0)
        }

        function test_the_path_button_records_the_pose_of_the_chosen_device() {
            view.showPathButton = true
            var button = findChild(view, "pathButton")
            verify(button.visible)
            compare(button.enabled, false)
            mainPage.currentCamera = fakeCamera
            compare(button.enabled, true)
            waitUntilClickable(button)
            mouseClick(button)
            compare(fakeCamera.calls, [true])
            compare(view.path, "/tmp/capture/2026-12-19-13-00-00")
            mouseClick(button)
            compare(fakeCamera.calls, [true, false])
            compare(view.path, "/tmp/capture/2026-12-19-13-00-00")
            mouseMove(view, 400, 500)
            mouseMove(button, button.width / 2, button.height / 2)
            tryCompare(mainPage, "headerHovered", true)
            mouseMove(view, 400, 500)
            tryCompare(mainPage, "headerHovered", false)
            mainPage.currentCamera = null
            view.showPathButton = false
            compare(clicks.count, 0)
        }

        function test_the_notice_closes_three_seconds_after_it_opens() {
            view.imgPopup.imgText = "Save image to: /tmp"
            var opened = Date.now()
            view.imgPopup.open()
            verify(view.imgPopup.visible)
            tryCompare(noticeClosed, "at", -1)
            tryVerify(function() { return noticeClosed.at > 0 }, 10000)
            verify(noticeClosed.at - opened >= 2990, noticeClosed.at - opened)
            verify(!view.imgPopup.visible)
        }
    }
}
