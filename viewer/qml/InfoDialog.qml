import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Controls.impl 2.12
import QtQuick.Layouts 1.13

// The information of one device: viewer and SDK versions, the text entries of its `info` and
// its feature flags, each row with a copy button.
Page {
    id: root
    objectName: "infoDialog"
    visible: false
    width: 520
    height: 560

    property var infos: ({})
    property var textRows: []
    property var featureRows: []
    // The entry names the catalogues translate.
    readonly property var knownNames: [QT_TR_NOOP("Firmware Version"), QT_TR_NOOP("hardware Version"),
                                       QT_TR_NOOP("uuid")]

    function open() { visible = true }
    function close() { visible = false }

    // "hardware Version" is shown as "Hardware Version".
    function capitalised(text) {
        return String(text).replace(/(^|\s)(\S)/g, function(match, space, letter) { return space + letter.toUpperCase() })
    }

    onInfosChanged: {
        console.debug(JSON.stringify(infos))
        var texts = []
        var features = []
        if (infos) {
            for (var key in infos) {
                if (typeof infos[key] === "string") {
                    texts.push({ "name": key, "value": infos[key] })
                }
            }
            var flags = infos.features || {}
            for (var flag in flags) {
                features.push({ "name": flag, "value": flags[flag] === true })
            }
        }
        textRows = texts
        featureRows = features
    }

    header: DialogHeader {
        title: qsTr("Info")
        onCloseClicked: root.close()
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 12
        clip: true

        ColumnLayout {
            width: root.width - 24
            spacing: 4

            InfoRow { name: qsTr("Viewer version: "); value: version }
            InfoRow { name: qsTr("WQSDK version: "); value: wq_sdk_version }
            Repeater {
                objectName: "infoTextRows"
                model: root.textRows
                InfoRow {
                    name: root.capitalised(qsTr(modelData.name))
                    value: modelData.value
                }
            }
            Repeater {
                objectName: "infoFeatureRows"
                model: root.featureRows
                InfoRow {
                    name: modelData.name
                    value: modelData.value ? "true" : "false"
                    flag: true
                    checked: modelData.value
                }
            }
        }
    }
}
