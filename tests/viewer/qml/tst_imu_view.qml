import QtQuick 2.13
import QtTest 1.13
import "qrc:/"

// The IMU view over a fake device: units of the gauges, the rate label and the narrow layout.
Item {
    id: root
    width: 800
    height: 600

    Component { id: fakeCamera; FakeCamera {} }
    Component { id: viewComponent; ImuView { anchors.fill: parent } }

    TestCase {
        name: "ImuView"
        when: windowShown

        function test_gauges_show_acceleration_in_g() {
            var camera = createTemporaryObject(fakeCamera, root)
            var view = createTemporaryObject(viewComponent, root, { camera: camera })
            var accel = findChild(view, "accelView")
            fuzzyCompare(findChild(accel, "barX").value, 1.0, 1e-9)
            fuzzyCompare(findChild(accel, "barZ").value, -1.0, 1e-9)
            compare(findChild(accel, "barX").minimumValue, -2.5)
            compare(findChild(findChild(view, "gyroView"), "barZ").value, 3)
            compare(findChild(findChild(view, "magnView"), "barY").value, 20)
            compare(findChild(view, "imuInfo").text, "[IMU]  @200fps")
            camera.imu.accel.x = -19.62
            fuzzyCompare(findChild(accel, "barX").value, -2.0, 1e-9)
        }

        function test_without_a_model_the_view_is_empty() {
            var view = createTemporaryObject(viewComponent, root, { camera: null })
            compare(findChild(view, "imuInfo").text, "")
            compare(findChild(findChild(view, "accelView"), "barX").value, 0)
        }

        function test_magnetometer_hides_in_a_narrow_view_data() {
            return [{ tag: "301 wide", width: 301, shown: true }, { tag: "300 wide", width: 300, shown: false }]
        }

        function test_magnetometer_hides_in_a_narrow_view(data) {
            var view = createTemporaryObject(viewComponent, root, { camera: createTemporaryObject(fakeCamera, root) })
            view.anchors.fill = undefined
            view.width = data.width
            view.height = 400
            compare(findChild(view, "magnView").visible, data.shown)
        }
    }
}
