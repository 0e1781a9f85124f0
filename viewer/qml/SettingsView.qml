import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import Qt.labs.platform 1.1 as Platform
import Qt.labs.settings 1.1
import QtQml.Models 2.13

// The options page of a device: sync, object detection with its model descriptor, IMU offset,
// edge prediction and language.
Page {
    id: root
    objectName: "settingsView"
    property var camera: null
    signal quit()

    Settings {
        id: settings
        category: "Settings"
        property int currentLanguageIndex: 0
        property url cnnModelDescriptor
    }

    header: DialogHeader {
        title: qsTr("Options")
        onCloseClicked: root.quit()
    }

    Platform.FileDialog {
        id: descriptorDialog
        folder: tools.fileExists(settings.cnnModelDescriptor) ? tools.folderUrl(settings.cnnModelDescriptor)
                                                               : Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)
        onAccepted: {
            settings.cnnModelDescriptor = file
            if (cnn.checked && root.camera && root.camera.objects) {
                root.camera.objects.setModelDescriptor(tools.filepath(file))
            }
        }
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 16
        columns: 2

        Label { text: qsTr("Enable Sync") }
        CheckBox {
            objectName: "syncSwitch"
            checked: false
            enabled: root.camera !== null
            onToggled: if (root.camera) root.camera.enableSync(checked)
        }

        Label { text: qsTr("Enable CNN") }
        CheckBox {
            id: cnn
            objectName: "cnnSwitch"
            checked: false
            enabled: root.camera !== null && root.camera.objects !== null
            onToggled: {
                if (!root.camera || !root.camera.objects) {
                    return
                }
                if (checked) {
                    root.camera.objects.setModelDescriptor(tools.filepath(settings.cnnModelDescriptor))
                }
                root.camera.objects.setEnabled(checked)
            }
        }

        Label { text: qsTr("CNN model descriptor") }
        RowLayout {
            TextField {
                readOnly: true
                Layout.fillWidth: true
                text: activeFocus ? tools.filepath(settings.cnnModelDescriptor) : tools.filename(settings.cnnModelDescriptor)
            }
            ToolButton {
                icon.source: "qrc:images/save"
                icon.color: "white"
                onClicked: descriptorDialog.open()
            }
        }

        Label { text: qsTr("IMU Offset") }
        RowLayout {
            SpinBox {
                objectName: "imuOffset"
                from: -100000
                to: 100000
                stepSize: 100
                value: 0
                editable: true
                onValueModified: if (root.camera && root.camera.imu) root.camera.imu.offset = value
            }
            Label { text: "µs" }
        }

        Label { text: qsTr("Edge Prediction") }
        RowLayout {
            SpinBox {
                objectName: "edgePrediction"
                from: -100000
                to: 100000
                stepSize: 100
                value: 0
                editable: true
                onValueModified: if (root.camera && root.camera.edge) root.camera.edge.prediction = value
            }
            Label { text: "µs" }
        }

        Label { text: qsTr("Language") }
        ComboBox {
            objectName: "languageSelector"
            model: ["English", "简体中文", "日本語"]
            currentIndex: settings.currentLanguageIndex
            popup.y: -popup.height
            onActivated: {
                settings.currentLanguageIndex = index
                TranslateController.loadLanguage(index)
            }
        }
    }
}
