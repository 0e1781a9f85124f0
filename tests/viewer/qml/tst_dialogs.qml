import QtQuick 2.13
import QtTest 1.13
import "qrc:/"

// The information and calibration dialogs on a device's `info`, and the HID console on a stand-in
// device object.
Item {
    width: 1024
    height: 800

    InfoDialog { id: info }
    CalibrationDialog { id: calibration }
    HidView {
        id: hid
        width: 800
        camera: QtObject {
            property var sent: []
            property bool fail: false
            function sendHid(msg) { sent.push(msg); return fail ? "" : "01 fe " }
            function getGlassLog() { return "" }
        }
    }

    TestCase {
        name: "Dialogs"
        when: windowShown

        function findByName(item, name) {
            if (item.objectName === name) {
                return item
            }
            var children = item.children || []
            for (var i = 0; i < children.length; ++i) {
                var found = findByName(children[i], name)
                if (found) {
                    return found
                }
            }
            var content = item.contentItem
            if (content && content !== item) {
                return findByName(content, name)
            }
            return null
        }

        function test_info_rows_follow_the_key_order() {
            info.infos = {
                "Firmware Version": "V2.3P5",
                "hardware Version": "1.3",
                "uuid": "SN-1",
                "features": { "fisheye Switch Available": true, "af R G B Available": false },
                "calibration": {}
            }
            compare(info.textRows.length, 3)
            compare(info.textRows[0].name, "Firmware Version")
            compare(info.textRows[1].name, "hardware Version")
            compare(info.textRows[1].value, "1.3")
            compare(info.textRows[2].name, "uuid")
            compare(info.featureRows.length, 2)
            compare(info.capitalised("hardware Version"), "Hardware Version")
            info.open()
            verify(info.visible)
            info.close()
            verify(!info.visible)
        }

        function test_calibration_of_a_missing_kind_is_empty() {
            calibration.infos = { "calibration": { "stereo": [ { "translation": [0, 0, 0], "rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1],
                                                               "ucms": [], "pdcms": [] } ] } }
            var kind = findByName(calibration, "calibrationKind")
            verify(kind)
            kind.currentIndex = 0
            compare(calibration.calibrations.length, 1)
            kind.currentIndex = 2
            compare(kind.currentText, "tof")
            compare(calibration.calibrations.length, 0)
            calibration.infos = ({})
            kind.currentIndex = 0
            compare(calibration.calibrations.length, 0)
        }

        function test_hid_send_appends_each_reply() {
            var area = findByName(hid, "hidSendArea")
            var received = findByName(hid, "hidReceived")
            verify(area && received)
            area.text = "02 fe 60"
            hid.send()
            compare(hid.camera.sent.length, 1)
            compare(hid.camera.sent[0], "02 fe 60")
            verify(received.text.indexOf("01 fe") >= 0)
            hid.camera.fail = true
            var before = received.lineCount
            hid.send()
            // A failed send adds an empty paragraph.
            compare(received.lineCount, before + 1)
        }
    }
}
