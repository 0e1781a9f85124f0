import QtQuick 2.12
import QtQuick.Extras 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.12

// One IMU vector as three bar gauges (X, Y, Z) beside a shared scale.
Item {
    id: root
    property real minimumValue: 0
    property real maximumValue: 100
    property real factor: 1
    property var axis: null
    property string title: ""
    property alias tickmarkStepSize: scale.tickmarkStepSize

    readonly property real valueX: axis ? axis.x * factor : 0
    readonly property real valueY: axis ? axis.y * factor : 0
    readonly property real valueZ: axis ? axis.z * factor : 0

    Text {
        id: titleText
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.title
        color: "white"
    }

    RowLayout {
        // The end labels of the scale stand half a line beyond the bars.
        anchors.top: titleText.bottom
        anchors.topMargin: 4 + scale.font.pixelSize
        anchors.bottom: parent.bottom
        anchors.bottomMargin: scale.font.pixelSize
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4

        Gauge {
            id: scale
            objectName: "scale"
            Layout.fillHeight: true
            minimumValue: root.minimumValue
            maximumValue: root.maximumValue
            value: root.minimumValue
            tickmarkStepSize: (root.maximumValue - root.minimumValue) / 8
            // The scale's labels ("-2.5", "-200") and the three bars fit the column's width.
            font.pixelSize: Math.max(6, Math.min(16, (root.width - 85) / 2.8))
            formatValue: function(value) {
                return value.toFixed(root.maximumValue - root.minimumValue > 10 ? 0 : 1)
            }
            style: GaugeStyle {
                valueBar: Item {}
            }
        }

        GaugeView {
            objectName: "barX"
            Layout.fillHeight: true
            minimumValue: root.minimumValue
            maximumValue: root.maximumValue
            axis: GaugeView.Axis.X
            value: root.valueX
        }
        GaugeView {
            objectName: "barY"
            Layout.fillHeight: true
            minimumValue: root.minimumValue
            maximumValue: root.maximumValue
            axis: GaugeView.Axis.Y
            value: root.valueY
        }
        GaugeView {
            objectName: "barZ"
            Layout.fillHeight: true
            minimumValue: root.minimumValue
            maximumValue: root.maximumValue
            axis: GaugeView.Axis.Z
            value: root.valueZ
        }
    }
}
