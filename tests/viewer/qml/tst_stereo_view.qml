import QtQuick 2.13
import QtTest 1.13
import "qrc:/"

// The stereo view over a fake device: its label, camera names and the grid of painters.
Item {
    id: root
    width: 800
    height: 600

    Component { id: fakeCamera; FakeCamera {} }
    Component { id: viewComponent; StereoView { anchors.fill: parent } }

    TestCase {
        name: "StereoView"
        when: windowShown

        function test_camera_names_and_the_grid_data() {
            return [{ tag: "two cameras", count: 2, names: ["Left", "Right"] },
                    { tag: "four cameras", count: 4, names: ["Cam0", "Cam1", "Cam2", "Cam3"] },
                    { tag: "three cameras", count: 3, names: ["", "", ""] }]
        }

        function test_camera_names_and_the_grid(data) {
            var camera = createTemporaryObject(fakeCamera, root)
            camera.stereo.count = data.count
            var view = createTemporaryObject(viewComponent, root, { camera: camera })
            compare(findChild(view, "stereoInfo").text, "[STEREO]  640x400@30fps")
            for (var i = 0; i < data.count; ++i)
                compare(view.cameraName(i), data.names[i])
            compare(findChild(view, "stereoGridPainter0"), null)
            mouseClick(findChild(view, "stereoGridButton"))
            verify(view.gridView)
            for (var j = 0; j < data.count; ++j) {
                var painter = findChild(view, "stereoGridPainter" + j)
                verify(painter, "painter " + j)
                verify(painter.CNNRunning)
                // The bottom cameras are mounted upside down.
                compare(painter.horizontalFlip, j >= 2)
            }
            compare(findChild(view, "stereoGridPainter" + data.count), null)
            view.setCNNRunning(false)
            verify(!findChild(view, "stereoGridPainter0").CNNRunning)
            verify(!findChild(view, "stereoPainter").CNNRunning)
        }
    }
}
