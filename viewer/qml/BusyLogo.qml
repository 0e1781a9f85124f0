import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Particles 2.13
import QtGraphicalEffects 1.13

// Animated logo shown while the viewer looks for a camera.
Item {
    id: root

    property bool busy: true
    property bool ready: false

    Timer {
        interval: 150
        running: true
        onTriggered: root.ready = true
    }

    Image {
        id: logo
        visible: false
        width: root.width * 0.3
        fillMode: Image.PreserveAspectFit
        anchors.centerIn: parent
        source: "qrc:images/logo"
    }

    Glow {
        id: glow
        visible: root.busy
        anchors.fill: logo
        source: logo
        radius: 8
        samples: 17
        color: "white"
        SequentialAnimation on spread {
            running: root.busy
            loops: Animation.Infinite
            NumberAnimation { to: 0.0; duration: 1000 }
            NumberAnimation { to: 0.5; duration: 1000 }
        }
    }

    BusyIndicator {
        id: indicator
        visible: root.busy
        running: root.busy
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.verticalCenter
        anchors.topMargin: 150
    }

    Text {
        visible: root.busy
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: indicator.bottom
        color: "white"
        text: qsTr("Looking for Nembra camera")
    }

    ParticleSystem {
        id: particles
        anchors.fill: parent
        running: root.busy && root.ready
    }

    ImageParticle {
        system: particles
        source: "qrc:/images/dot"
        color: "#02cece"
        colorVariation: 0.3
    }

    Repeater {
        model: [[0.30, -10], [0.45, 0], [0.60, 10], [0.75, 0], [0.90, -10]]
        delegate: Emitter {
            id: emitter
            system: particles
            enabled: root.ready
            x: logo.x + modelData[1]
            y: logo.y + logo.paintedHeight * modelData[0] + (logo.height - logo.paintedHeight) / 2
            width: 1
            height: 1
            emitRate: 1 + Math.random()
            lifeSpan: 2000
            lifeSpanVariation: 500
            size: logo.paintedHeight / 6
            velocity: PointDirection { x: -45 }
            Timer {
                interval: 2000
                repeat: true
                running: root.busy
                onTriggered: emitter.emitRate = 1 + Math.random()
            }
        }
    }

    Attractor {
        system: particles
        x: pointer.mouseX
        y: pointer.mouseY
        width: 1
        height: 1
        strength: -1000000
        affectedParameter: Attractor.Acceleration
        proportionalToDistance: Attractor.InverseQuadratic
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        enabled: root.busy
        hoverEnabled: root.busy
    }
}
