import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The IMU stream view: accelerometer (in g), gyroscope and magnetometer gauges.
DisplayItem {
    id: root
    property var camera: null
    readonly property var imu: camera ? camera.imu : null

    Label {
        id: info
        objectName: "imuInfo"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 5
        color: "white"
        text: root.imu ? "[IMU]  @" + root.imu.dataFrameRate.toFixed(0) + "fps" : ""
    }

    // Below the view's header row (its info label and buttons), so that neither covers a title.
    RowLayout {
        id: gauges
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: root.headerBottom + 5
        width: Math.min(500, parent.width - 10)
        height: Math.min(400, parent.height - root.headerBottom - 10)
        spacing: 8

        ImuAxisView {
            objectName: "accelView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: "Accel [g]"
            minimumValue: -2.5
            maximumValue: 2.5
            factor: 1 / 9.81
            axis: root.imu ? root.imu.accel : null
        }
        ImuAxisView {
            objectName: "gyroView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: "Gyro [rad/s]"
            minimumValue: -20
            maximumValue: 20
            axis: root.imu ? root.imu.gyro : null
        }
        ImuAxisView {
            objectName: "magnView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.width > 300
            title: "Magn"
            minimumValue: -200
            maximumValue: 200
            axis: root.imu ? root.imu.magn : null
        }
    }

    // Options: the settings button stays hidden, so its page never opens.
    Column {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 40
        anchors.rightMargin: 5
        visible: root.optionsVisible
        Button {
            id: settingsButton
            visible: false
            checkable: true
            text: qsTr("Settings")
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.5
        visible: settingsButton.checked
    }

    Pane {
        anchors.centerIn: parent
        visible: settingsButton.checked
        Column {
            Label { text: qsTr("IMU Mode"); color: "white" }
            ComboBox {
                id: imuMode
                textRole: "name"
                model: [{ name: "VSlam only", value: 0 }, { name: "VSlam+IMU", value: 1 },
                        { name: "IMU only", value: 2 }, { name: "Fusion on host", value: 4 }]
                currentIndex: 1
                onActivated: if (root.imu) root.imu.mode = model[index].value
            }
        }
    }
}
