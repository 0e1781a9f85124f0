import QtQuick 2.13

// Vertical bar gauge measured from its zero line: up for positive values, down for negative ones.
Rectangle {
    id: gauge

    enum Axis { X, Y, Z }

    property double minimumValue: 0.0
    property double maximumValue: 100.0
    property double value: 50.0
    readonly property double boundedvalue: Math.max(minimumValue, Math.min(maximumValue, value))
    property int axis: GaugeView.Axis.X
    property color positiveColor: axis === GaugeView.Axis.Y ? "#66BB6A" : (axis === GaugeView.Axis.Z ? "#03A9F4" : "#EF5350")
    property color negativeColor: positiveColor
    readonly property double valueAsPercentage: (boundedvalue - minimumValue) / (maximumValue - minimumValue)

    // Distance of the zero line from the top.
    readonly property real zeroY: minimumValue > 0 ? height
                                : (maximumValue < 0 ? 0 : height - height * Math.abs(minimumValue) / (maximumValue - minimumValue))

    color: "lightgray"
    implicitWidth: 15
    implicitHeight: 150

    Rectangle {
        objectName: "bar"
        width: gauge.width
        visible: gauge.boundedvalue !== 0
        height: gauge.boundedvalue > 0 ? gauge.height * (gauge.boundedvalue - Math.max(0, gauge.minimumValue)) / Math.abs(gauge.maximumValue - gauge.minimumValue)
              : (gauge.boundedvalue < 0 ? gauge.height * (-gauge.boundedvalue) / (gauge.maximumValue - gauge.minimumValue) : 0)
        y: gauge.boundedvalue > 0 ? gauge.zeroY - height : gauge.zeroY
        color: gauge.boundedvalue >= 0 ? gauge.positiveColor : gauge.negativeColor
    }
}
