import QtQuick 2.13
import QtQuick.Controls 2.13
import QtTest 1.13
import "qrc:/"

// The shared controls: the list chooser's arrow, the switch's text, the gauge's bar.
Item {
    id: root
    width: 800
    height: 600

    CustomComboBox {
        id: combo
        x: 50
        y: 50
        width: 200
        model: [{ name: "first" }, { name: "second" }, { name: "third" }]
    }

    CustomSwitch {
        id: toggle
        x: 50
        y: 300
    }

    CustomLabel {
        id: header
        x: 400
        y: 50
        width: 200
        height: 30
        text: "IMU"
    }

    CustomEditCombobox {
        id: presets
        x: 400
        y: 200
        width: 200
        model: ["indoor", "outdoor"]
    }

    Component {
        id: gaugeComponent
        GaugeView { height: 150 }
    }

    TestCase {
        name: "CustomControls"
        when: windowShown

        function test_arrow_closes_an_open_list_and_the_click_does_not_reopen_it() {
            var arrow = findChild(combo, "arrowButton")
            verify(arrow)
            mouseClick(arrow)
            tryCompare(combo.popup, "opened", true)
            mouseClick(arrow)
            tryCompare(combo.popup, "visible", false)
            wait(100)
            verify(!combo.popup.visible)
            compare(combo.isClosed, false)
            mouseClick(arrow)
            tryCompare(combo.popup, "opened", true)
            combo.popup.close()
            tryCompare(combo.popup, "visible", false)
        }

        function test_list_shows_the_name_fields() {
            combo.currentIndex = 1
            compare(combo.displayText, "second")
        }

        function test_disabled_switch_dims_its_text() {
            var text = findChild(toggle, "switchText")
            verify(text)
            compare(text.opacity, 1.0)
            compare(text.text, "off")
            toggle.checked = true
            compare(text.text, "on")
            toggle.enabled = false
            compare(text.opacity, 0.3)
            toggle.enabled = true
            toggle.checked = false
        }

        function test_header_opens_and_closes_on_click() {
            compare(header.checked, false)
            mouseClick(header)
            compare(header.checked, true)
            mouseClick(header)
            compare(header.checked, false)
        }

        function test_edit_combobox_text_starts_with_the_current_entry() {
            compare(presets.contTxt.text, "indoor")
            presets.currentIndex = 1
            compare(presets.contTxt.text, "outdoor")
            presets.contTxt.text = "my preset"
            compare(presets.contTxt.text, "my preset")
        }

        function test_gauge_bar_data() {
            return [
                { tag: "half the upper half", minimum: -10, maximum: 10, value: 5, visible: true, y: 37.5, height: 37.5 },
                { tag: "clamped to the whole upper half", minimum: -10, maximum: 10, value: 20, visible: true, y: 0, height: 75 },
                { tag: "negative, downwards", minimum: -10, maximum: 10, value: -5, visible: true, y: 75, height: 37.5 },
                { tag: "below a zero minimum", minimum: 0, maximum: 100, value: -5, visible: false, y: 150, height: 0 },
                { tag: "from the bottom", minimum: 0, maximum: 100, value: 50, visible: true, y: 75, height: 75 },
                { tag: "minimum above zero", minimum: 20, maximum: 120, value: 70, visible: true, y: 75, height: 75 },
            ]
        }

        function test_gauge_bar(data) {
            var gauge = createTemporaryObject(gaugeComponent, root,
                                              { minimumValue: data.minimum, maximumValue: data.maximum, value: data.value })
            verify(gauge)
            var bar = findChild(gauge, "bar")
            compare(bar.visible, data.visible)
            if (data.visible) {
                compare(bar.y, data.y)
                compare(bar.height, data.height)
            }
        }

        function test_gauge_colours_follow_the_axis() {
            var gauge = createTemporaryObject(gaugeComponent, root)
            compare(String(gauge.positiveColor), "#ef5350")
            gauge.axis = GaugeView.Axis.Y
            compare(String(gauge.positiveColor), "#66bb6a")
            gauge.axis = GaugeView.Axis.Z
            compare(String(gauge.negativeColor), "#03a9f4")
            compare(gauge.valueAsPercentage, 0.5)
        }
    }
}
