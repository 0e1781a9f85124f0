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
