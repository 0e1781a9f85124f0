import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import QtGraphicalEffects 1.13
import Qt.labs.settings 1.1

Rectangle {
    id: mainPage
    objectName: "mainPage"
    width: parent ? parent.width : 1024
    height: parent ? parent.height : 800
    color: "#243440"

    readonly property var cameras: listener ? listener.cameras : []
    readonly property bool hasCamera: cameras.length > 0
    readonly property var currentCamera: swipeView.currentIndex >= 0 && swipeView.currentIndex < cameras.length
                                         ? cameras[swipeView.currentIndex] : null

    Settings {
        id: settings
        objectName: "settings"
        category: "Settings"
        property int currentLanguageIndex: 0
        property url cnnModelDescriptor
    }

    Component.onCompleted: TranslateController.loadLanguage(settings.currentLanguageIndex)

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    function openReplayDialog() {
        replay.chooseFolder()
    }

    ToolBar {
        id: toolBar
        objectName: "toolBar"
        width: parent.width
        height: 40
        background: Rectangle { color: "#3E4D59" }

        // Its tool buttons fill the bar's height: at their own, taller one they would reach into
        // the page below the bar.
        RowLayout {
            anchors.fill: parent
            spacing: 4

            ToolButton {
                id: menuButton
                objectName: "menuButton"
                Layout.fillHeight: true
                icon.source: "qrc:images/list"
                icon.color: "white"
                enabled: mainPage.hasCamera
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Menu List")
                // The drawer's state at the press: releasing the press outside an open drawer has
                // closed it by the time the click arrives, and the click must not reopen it.
                property bool drawerWasOpen: false
                onPressed: drawerWasOpen = !!swipeView.currentItem && swipeView.currentItem.drawerOpened()
                onClicked: {
                    var page = swipeView.currentItem
                    if (!page) {
                        return
                    }
                    if (drawerWasOpen) {
                        page.closeDrawer()
                    } else {
                        page.openDrawer()
                    }
                }
            }

            ComboBox {
                id: selector
                objectName: "deviceSelector"
                Layout.preferredWidth: mainPage.width / (Qt.platform.os === "android" ? 5 : 10)
                Layout.fillHeight: true
                model: mainPage.cameras
                textRole: "uuid"
                displayText: "Add Source"
                indicator: Item {}
                currentIndex: swipeView.currentIndex
                onCurrentIndexChanged: {
                    if (swipeView.currentIndex !== currentIndex) {
                        swipeView.currentIndex = currentIndex
                    }
                    if (currentIndex >= 0 && currentIndex < mainPage.cameras.length) {
                        console.debug(JSON.stringify(mainPage.cameras[currentIndex].info, null, 2))
                    }
                }
                contentItem: Text {
                    text: selector.displayText
                    color: "white"
                    font: selector.font
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: selector.pressed ? "#243440" : (selector.hovered ? "#586773" : "transparent")
                }
                delegate: ItemDelegate {
                    width: selector.width
                    contentItem: Text {
                        text: modelData ? modelData.uuid : ""
                        color: "white"
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    highlighted: selector.highlightedIndex === index
                }
                popup: Popup {
                    y: selector.height
                    width: Math.max(selector.width, 200)
                    padding: 1
                    contentItem: Column {
                        ListView {
                            width: parent.width
                            clip: true
                            implicitHeight: contentHeight
                            model: selector.popup.visible ? selector.delegateModel : null
                            currentIndex: selector.highlightedIndex
                        }
                        ItemDelegate {
                            objectName: "replayEntry"
                            width: parent.width
                            contentItem: Text {
                                text: qsTr("Replay recording…")
                                color: "white"
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: {
                                selector.popup.close()
                                mainPage.openReplayDialog()
                            }
                        }
                    }
                    background: Rectangle {
                        color: "#3E4D59"
                        border.color: "grey"
                    }
                }
            }

            ToolButton {
                id: infoButton
                objectName: "infoButton"
                Layout.fillHeight: true
                icon.source: "qrc:images/info"
                icon.color: "white"
                enabled: mainPage.hasCamera
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Info")
                onClicked: {
                    if (mainPage.currentCamera) {
                        infoDialog.infos = mainPage.currentCamera.info
                        infoDialog.open()
                    }
                }
                onPressAndHold: {
                    if (mainPage.currentCamera) {
                        calibrationDialog.infos = mainPage.currentCamera.info
                        calibrationDialog.open()
                    }
                }
            }

            Item { Layout.fillWidth: true }

            ToolButton {
                objectName: "documentationButton"
                Layout.fillHeight: true
                readonly property url documentation: typeof documentationUrl !== "undefined" ? documentationUrl : ""
                visible: documentation.toString() !== ""
                icon.source: "qrc:images/description"
                icon.color: "white"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Documentation")
                onClicked: tools.openUrl(documentation)
            }

            Image {
                source: "qrc:images/nembra_white"
                Layout.preferredHeight: toolBar.height * 0.75
                Layout.preferredWidth: toolBar.height * 0.75 * (sourceSize.height > 0 ? sourceSize.width / sourceSize.height : 1)
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    SwipeView {
        id: swipeView
        objectName: "swipeView"
        anchors.fill: parent
        anchors.topMargin: toolBar.height
        // Above the replay's message, which must not cover a control of the page.
        anchors.bottomMargin: replayBanner.visible ? replayBanner.height : 0
        clip: true

        Repeater {
            model: mainPage.cameras
            CameraView {
                camera: modelData
                topMargin: toolBar.height
            }
        }
    }

    Column {
        objectName: "emptyState"
        visible: !mainPage.hasCamera
        anchors.centerIn: swipeView
        spacing: 16

        Label {
            objectName: "emptyStateText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No device: plug one in, or replay a recording.")
            color: "white"
        }
        Button {
            objectName: "replayButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Replay recording…")
            onClicked: mainPage.openReplayDialog()
        }
        Label {
            objectName: "replayMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            // Paths have no spaces to break at: long ones wrap anywhere.
            width: Math.min(implicitWidth, mainPage.width - 40)
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: mainPage.replayMessage
            color: "#ff8080"
        }
    }

    // Why the last recording cannot be played, or where its replay stopped, over the whole width
    // below a device's page: the page in view may be the replay's own, its streams standing
    // still. The close button hides this message; a new one shows again.
    readonly property string replayMessage: replay ? replay.message : ""
    property string dismissedReplayMessage: ""
    onReplayMessageChanged: dismissedReplayMessage = ""
    Rectangle {
        id: replayBanner
        objectName: "replayBanner"
        visible: mainPage.hasCamera && mainPage.replayMessage !== ""
                 && mainPage.replayMessage !== mainPage.dismissedReplayMessage
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.max(bannerText.implicitHeight, bannerClose.implicitHeight) + 8
        color: "#5c1f24"

        Label {
            id: bannerText
            objectName: "replayBannerText"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.right: bannerClose.left
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            text: mainPage.replayMessage
            color: "white"
        }
        ToolButton {
            id: bannerClose
            objectName: "replayBannerClose"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon.source: "qrc:/images/close"
            icon.color: "white"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Hide this message")
            onClicked: mainPage.dismissedReplayMessage = mainPage.replayMessage
        }
    }

    // Darkens the page while a dialog is open; a click on it closes the dialogs.
    Rectangle {
        id: dimmer
        objectName: "dimmer"
        anchors.fill: parent
        color: "black"
        visible: opacity > 0
        opacity: infoDialog.visible || calibrationDialog.visible ? 0.65 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        MouseArea {
            anchors.fill: parent
            enabled: dimmer.opacity > 0
            onClicked: {
                infoDialog.close()
                calibrationDialog.close()
            }
        }
    }

    InfoDialog {
        id: infoDialog
        anchors.centerIn: parent
    }

    CalibrationDialog {
        id: calibrationDialog
        anchors.centerIn: parent
    }

    VersionDialog {
        id: versionDialog
        anchors.centerIn: parent
        sdkversion: qsTr("WQSDK version: ") + wq_sdk_version
        viewerversion: qsTr("Viewer version: ") + version
    }
}
