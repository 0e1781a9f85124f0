import QtQuick 2.13
import QtTest 1.13
import "qrc:/"

// The views that no page shows load without a camera, and without warnings.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: eyetracking
        EyetrackingView { anchors.fill: parent; camera: null }
    }

    Component {
        id: logo
        BusyLogo { anchors.fill: parent }
    }

    TestCase {
        name: "SmallViews"
        when: windowShown

        function test_eyetracking_view_without_camera() {
            var view = createTemporaryObject(eyetracking, root)
            verify(view)
            view.optionsVisible = true
            wait(100)
            compare(view.image, null)
        }

        function test_busy_logo() {
            var item = createTemporaryObject(logo, root)
            verify(item)
            tryCompare(item, "ready", true)
            wait(300)
            item.busy = false
            wait(50)
        }
    }
}
