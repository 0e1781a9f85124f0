import QtQuick 2.12

// The ToF 3-D view (bare frame; the point-cloud view fills it in).
DisplayItem {
    property var camera: null
}
