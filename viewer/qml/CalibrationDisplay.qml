import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// One calibration: translation, rotation, and its UCM and PDCM intrinsics.
Frame {
    id: root
    property var calibration: ({})
    readonly property var translation: calibration && calibration.translation ? calibration.translation : []
    readonly property var rotation: calibration && calibration.rotation ? calibration.rotation : []
    readonly property var ucms: calibration && calibration.ucms ? calibration.ucms : []
    readonly property var pdcms: calibration && calibration.pdcms ? calibration.pdcms : []

    ColumnLayout {
        Row {
            spacing: 6
            Rectangle { width: 3; height: parent.height; color: "#02cece" }
            Column {
                Label { text: qsTr("Translation"); font.bold: true }
                Grid {
                    columns: 3
                    spacing: 8
                    Repeater { model: root.translation; Label { text: Number(modelData).toFixed(5) } }
                }
            }
        }
        Row {
            spacing: 6
            Rectangle { width: 3; height: parent.height; color: "#02cece" }
            Column {
                Label { text: qsTr("Rotation"); font.bold: true }
                Grid {
                    columns: 3
                    spacing: 8
                    Repeater { model: root.rotation; Label { text: Number(modelData).toFixed(5) } }
                }
            }
        }
        Row {
            visible: root.ucms.length > 0
            spacing: 6
            Rectangle { width: 3; height: parent.height; color: "#02cece" }
            Column {
                Label { text: "UCM"; font.bold: true }
                Repeater { model: root.ucms; CalibrationUcmView { ucm: modelData } }
            }
        }
        Row {
            visible: root.pdcms.length > 0
            spacing: 6
            Rectangle { width: 3; height: parent.height; color: "#02cece" }
            Column {
                Label { text: "PDCM"; font.bold: true }
                Repeater { model: root.pdcms; CalibrationPdcmView { pdcm: modelData } }
            }
        }
    }
}
