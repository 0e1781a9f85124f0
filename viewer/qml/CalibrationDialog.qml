import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// The calibrations of one camera kind of a device, one frame per calibration.
Page {
    id: root
    objectName: "calibrationDialog"
    visible: false
    width: 760
    height: 600
    property var infos: ({})
    readonly property var calibrations: infos && infos.calibration && infos.calibration[kind.currentText]
                                        ? infos.calibration[kind.currentText] : []

    function open() { visible = true }
    function close() { visible = false }

    header: DialogHeader {
        title: qsTr("Calibration info")
        onCloseClicked: root.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12

        ComboBox {
            id: kind
            objectName: "calibrationKind"
            model: ["stereo", "color", "tof"]
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            GridLayout {
                objectName: "calibrationGrid"
                columns: 2
                Repeater {
                    objectName: "calibrationFrames"
                    model: root.calibrations
                    CalibrationDisplay { calibration: modelData }
                }
            }
        }
    }
}
