import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// One PDCM intrinsic set with its five distortion values.
ColumnLayout {
    id: root
    property var pdcm: ({})
    readonly property var distortion: pdcm && pdcm.distor ? pdcm.distor : []
    GridLayout {
        columns: 3
        Repeater {
            model: ["w", "h", "fx", "fy", "u0", "v0"]
            Label { text: modelData + ": " + (root.pdcm && root.pdcm[modelData] !== undefined ? Number(root.pdcm[modelData]).toFixed(5) : "") }
        }
    }
    Label {
        text: "distor: [" + root.distortion.map(function(v) { return Number(v).toFixed(5) }).join(", ") + "]"
    }
}
