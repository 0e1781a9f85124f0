import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Window 2.13
import Qt.labs.settings 1.1

ApplicationWindow {
    id: window
    objectName: "startWindow"
    visible: true
    minimumWidth: 640
    minimumHeight: 480
    width: 1024
    height: 800
    title: qsTr("WQSDK Viewer")
    visibility: fullscreen ? Window.FullScreen : Window.Maximized

    property bool fullscreen: false
    property Item mainPage: null

    Shortcut {
        sequence: "Ctrl+F"
        context: Qt.ApplicationShortcut
        onActivated: window.fullscreen = !window.fullscreen
    }

    function createMainPage() {
        var component = Qt.createComponent("qrc:/main.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return
        }
        window.mainPage = component.createObject(window.contentItem, { "x": 0, "y": 0 })
        animationLoader.sourceComponent = undefined
    }

    // Text takes its glyphs from the window's distance-field glyph caches, one per font. A cache
    // grows by copying its whole texture whenever a glyph it lacks is first drawn, which under a
    // software rasteriser renders one frame for about 100 ms, and the frames of every stream
    // delivered meanwhile are lost: a rate label's first "7" would do it. Drawn, though
    // transparent, from the first frame on, the printable ASCII characters of both fonts (the
    // controls' and the application's) are in the caches before any stream runs.
    Column {
        readonly property string printable: {
            var s = ""
            for (var c = 33; c < 127; ++c)
                s += String.fromCharCode(c)
            return s
        }
        opacity: 0
        Label { text: parent.printable }
        Text { text: parent.printable }
    }

    Loader {
        id: animationLoader
        anchors.fill: parent
        sourceComponent: Qt.platform.os === "android" ? undefined : animationComponent
        Component.onCompleted: {
            if (Qt.platform.os === "android") {
                window.createMainPage()
            }
        }
    }

    Component {
        id: animationComponent
        AnimatedImage {
            id: animation
            objectName: "startAnimation"
            source: "qrc:/images/start"
            cache: false
            fillMode: Image.PreserveAspectCrop
            playing: status === AnimatedImage.Ready
            onCurrentFrameChanged: {
                if (frameCount > 0 && currentFrame === frameCount - 1) {
                    paused = true
                    visible = false
                    Qt.callLater(window.createMainPage)
                }
            }
        }
    }
}
