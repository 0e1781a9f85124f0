import QtQuick 2.13
import QtTest 1.13
import ImagePainter 1.0
import ObjectsData 1.0
import Tof3dData 1.0
import StereoData 1.0

// The registered types as QML files use them: handlers read signal arguments by name, and the
// enumerations are reached through the type names.
TestCase {
    name: "ObjectModel"

    ImagePainter {
        id: painter
        property real ration: -1
        onImageRationChanged: painter.ration = ration
    }

    function test_handler_reads_the_argument_by_name() {
        painter.imageRationChanged(1.5)
        compare(painter.ration, 1.5)
    }

    function test_enumerations_through_the_type_names() {
        compare(ObjectsData.Left, 1)
        compare(ObjectsData.SGBM, 5)
        compare(ObjectsData.Human, 1)
        compare(Tof3dData.EDGE, 1)
        compare(StereoData.UpLeft, StereoData.Left)
        compare(StereoData.UpRight, 1)
        compare(StereoData.BottomRight, 3)
        compare(ImagePainter.IR, 7)
    }
}
