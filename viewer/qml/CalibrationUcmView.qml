import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// One UCM intrinsic set.
GridLayout {
    id: root
    property var ucm: ({})
    columns: 3
    Repeater {
        model: ["w", "h", "fx", "fy", "u0", "v0", "xi"]
        Label { text: modelData + ": " + (root.ucm && root.ucm[modelData] !== undefined ? Number(root.ucm[modelData]).toFixed(5) : "") }
    }
}
