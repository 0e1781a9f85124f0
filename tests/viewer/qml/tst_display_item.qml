import QtQuick 2.13
import QtQuick.Controls 2.13
import QtTest 1.13
import "qrc:/"

// The frame of the stream views: clicks, double clicks and the notice.
Item {
    id: root
    width: 800
    height: 600

    DisplayItem {
        id: view
        anchors.fill: parent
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
            var spy = createTemporaryQmlObject("import QtQuick 2.13; import QtTest 1.13; SignalSpy {}", root)
            spy.target = view
            spy.signalName = "closeSensor"
            mouseClick(findChild(view, "closeButton"))
            compare(spy.count, 1)
            spy.clear()
            spy.signalName = "maximize"
            mouseClick(findChild(view, "maximizeButton"))
            compare(spy.count, 1)
            view.showSaveImageButton = true
            waitForRendering(view)
            spy.clear()
            spy.signalName = "saveImage"
            mouseClick(findChild(view, "saveImageButton"))
            compare(spy.count, 1)
            view.showSaveImageButton = false
            compare(clicks.count, 0)
        }

        function test_the_notice_closes_three_seconds_after_it_opens() {
            view.imgPopup.imgText = "Save image to: /tmp"
            var opened = Date.now()
            view.imgPopup.open()
            verify(view.imgPopup.visible)
            wait(2500)
            verify(view.imgPopup.visible)
            tryCompare(view.imgPopup, "visible", false, 4000)
            verify(Date.now() - opened >= 2990, Date.now() - opened)
        }
    }
}
