import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// One row of the information dialog: a bold name, its value (or a read-only check box for a
// feature) and a copy button.
RowLayout {
    id: row
    property string name
    property string value
    property bool flag: false
    property bool checked: false
    Layout.fillWidth: true

    Label {
        text: row.name
        font.bold: true
        Layout.preferredWidth: 200
        elide: Text.ElideRight
    }
    Label {
        visible: !row.flag
        text: row.value
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    CheckBox {
        visible: row.flag
        checkState: row.checked ? Qt.Checked : Qt.PartiallyChecked
        tristate: true
        enabled: false
        Layout.fillWidth: true
    }
    CopyButton { copyText: row.value }
}
